/*
 * Checks the two limits of the decoded image cache, a number of entries and a number of pixel
 * bytes, and which entry goes when either is passed. Small helpers make keys and blank images, so
 * sizes can be worked out by hand at four bytes a pixel. The last tests cover what makes two keys
 * equal and that threads do not share a cache.
 */
#include "render/images/image_cache.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

render::ImageKey key(int n, int64_t modified = 0)
{
    preflight::ImageRevision revision;
    // Path and inode both follow n, so keys with different n differ twice over; keys with the same
    // n differ only by modification time.
    revision.inode = uint64_t(n);
    revision.modified = { modified, 0 };
    return { "/images/" + std::to_string(n) + ".png", revision };
}

render::ImageHandle image(uint32_t width, uint32_t height)
{
    auto out = std::make_shared<render::DecodedImage>();
    out->width = width;
    out->height = height;
    // Widening before the multiplication keeps the product from wrapping at 32 bits.
    out->pixels.resize(size_t(width) * height * 4);
    return out;
}

TEST(ImageCache, EvictsTheLeastRecentlyUsedOfMoreThan128)
{
    render::ImageCache cache;
    for (int n = 0; n < 128; ++n)
        cache.insert(key(n), image(1, 1));
    EXPECT_EQ(cache.size(), 128u);
    // A hit refreshes the first image's place, so the second is now the oldest.
    EXPECT_NE(cache.get(key(0)), nullptr);
    cache.insert(key(128), image(1, 1));
    EXPECT_EQ(cache.size(), 128u);
    EXPECT_TRUE(cache.contains(key(0)));
    EXPECT_FALSE(cache.contains(key(1)));
    EXPECT_TRUE(cache.contains(key(128)));
    EXPECT_EQ(cache.bytes(), 128u * 4);
}

TEST(ImageCache, KeepsItsPixelsWithinTheBudget)
{
    // A budget of 100 pixels.
    render::ImageCache cache(128, 400);
    cache.insert(key(1), image(5, 5));
    cache.insert(key(2), image(5, 5));
    cache.insert(key(3), image(7, 7));
    // 25 + 25 + 49 pixels fit; one more 25 does not, and the oldest goes.
    EXPECT_EQ(cache.bytes(), 99u * 4);
    // 99 + 25 = 124 pixels exceed 100; dropping key 1 brings the total back to 99, so one eviction
    // is enough.
    cache.insert(key(4), image(5, 5));
    EXPECT_FALSE(cache.contains(key(1)));
    EXPECT_EQ(cache.bytes(), 99u * 4);
    EXPECT_EQ(cache.size(), 3u);
    // Exactly the budget fits.
    cache.insert(key(5), image(1, 1));
    EXPECT_EQ(cache.bytes(), 100u * 4);
    EXPECT_EQ(cache.size(), 4u);
}

TEST(ImageCache, KeepsOneImageLargerThanTheBudgetAlone)
{
    render::ImageCache cache(128, 400);
    cache.insert(key(1), image(5, 5));
    cache.insert(key(2), image(20, 20));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains(key(2)));
    EXPECT_EQ(cache.bytes(), 400u * 4);
    // The large image is now the oldest and still over the budget, so even a single pixel pushes
    // it out.
    cache.insert(key(3), image(1, 1));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains(key(3)));
}

TEST(ImageCache, TellsRevisionsOfOneFileApart)
{
    render::ImageCache cache;
    cache.insert(key(1, 100), image(1, 1));
    EXPECT_EQ(cache.get(key(1, 101)), nullptr);
    EXPECT_NE(cache.get(key(1, 100)), nullptr);
    // Component by component, a doubled separator names the same file.
    auto same = key(1, 100);
    same.path = "/images//1.png";
    EXPECT_NE(cache.get(same), nullptr);
    // Replacing an entry does not count its pixels twice.
    cache.insert(key(1, 100), image(2, 2));
    // Adding without subtracting the old 4 bytes would give 20 here, not 16.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.bytes(), 16u);
}

TEST(ImageCache, BelongsToOneThread)
{
    auto const mine = render::thread_image_cache();
    EXPECT_EQ(render::thread_image_cache(), mine);
    std::shared_ptr<render::ImageCache> other;
    // The join comes before the comparison, so the other thread has finished writing the pointer.
    std::thread([&] { other = render::thread_image_cache(); }).join();
    EXPECT_NE(other, mine);
}

}
