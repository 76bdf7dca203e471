/*
 * Blurs shadow masks in place and remembers the results, so that an equal mask at the same sigma
 * gets the earlier surface back. Both entry points share one lookup and differ only in where the
 * store lives: attached to a document's Cairo surface, or local to the thread. When no store can
 * be had, the mask is simply blurred.
 */
#include "render/output/shadow_masks.h"

#include "render/output/blur.h"

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace render {

namespace {

struct KeptMask {
    int width { 0 };
    int height { 0 };
    double sigma { 0 };
    // Rejects most differing masks cheaply; equality is still decided by the pixels.
    size_t hash { 0 };
    // The rows before the blur, packed without their stride padding.
    std::string pixels;
    // Shared with callers by reference, so nobody may draw into it after it is stored.
    CairoSurface blurred;
};

struct KeptMasks {
    std::deque<KeptMask> masks;
    // Equals twice the sum of the entries' `pixels` sizes, so it must change with every insertion
    // and removal.
    size_t bytes { 0 };
};

// Cairo identifies user data by the key's address; its content is unused.
cairo_user_data_key_t const k_kept_masks {};

// The masks kept with a document surface, made with it on first use; nothing when the surface
// cannot hold them.
KeptMasks* kept(cairo_surface_t* document)
{
    auto* masks = static_cast<KeptMasks*>(cairo_surface_get_user_data(document, &k_kept_masks));
    if (masks)
        return masks;
    masks = new KeptMasks;
    // Once attached, the store is freed by the callback when the surface goes. On failure Cairo
    // has not taken it, so it is deleted here.
    if (cairo_surface_set_user_data(
            document, &k_kept_masks, masks, [](void* data) { delete static_cast<KeptMasks*>(data); })
        != CAIRO_STATUS_SUCCESS) {
        delete masks;
        return nullptr;
    }
    return masks;
}

std::string packed_rows(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    auto const width = size_t(cairo_image_surface_get_width(surface));
    auto const height = size_t(cairo_image_surface_get_height(surface));
    auto const stride = size_t(cairo_image_surface_get_stride(surface));
    auto const* data = cairo_image_surface_get_data(surface);
    // One byte per pixel, so the surface must be A8. With width 5 and stride 8, three padding
    // bytes per row are left out, which keeps them from affecting the hash or the comparison.
    std::string out(width * height, '\0');
    for (size_t y = 0; y < height; ++y)
        std::memcpy(out.data() + y * width, data + y * stride, width);
    return out;
}

}

namespace {

CairoSurface blurred_from(KeptMasks* kept_masks, CairoSurface mask, double sigma)
{
    auto* surface = mask.get();
    if (!kept_masks || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_A8
        || !cairo_image_surface_get_data(surface)) {
        blur(surface, sigma);
        return mask;
    }
    // Copied before the blur, which overwrites these same pixels.
    auto pixels = packed_rows(surface);
    auto const width = cairo_image_surface_get_width(surface);
    auto const height = cairo_image_surface_get_height(surface);
    auto const hash = std::hash<std::string_view> {}(pixels);
    auto& masks = *kept_masks;
    for (auto const& entry : masks.masks) {
        if (entry.hash == hash && entry.width == width && entry.height == height && entry.sigma == sigma
            && entry.pixels == pixels)
            return CairoSurface(cairo_surface_reference(entry.blurred.get()));
    }
    blur(surface, sigma);
    // Counts the unblurred copy and the blurred surface: a 1000 × 1000 mask costs 2,000,000 bytes,
    // so 16 of them fit.
    auto const size = pixels.size() * 2;
    // A mask too large for the whole budget is returned without being kept; otherwise the loop
    // below would empty the store and still exceed the limit.
    if (size > MAX_KEPT_SHADOW_BYTES)
        return mask;
    while (!masks.masks.empty()
        && (masks.masks.size() >= MAX_KEPT_SHADOW_MASKS || masks.bytes + size > MAX_KEPT_SHADOW_BYTES)) {
        masks.bytes -= masks.masks.front().pixels.size() * 2;
        masks.masks.pop_front();
    }
    // The extra reference lets the store and the caller own the same surface independently.
    masks.masks.push_back(
        { width, height, sigma, hash, std::move(pixels), CairoSurface(cairo_surface_reference(surface)) });
    masks.bytes += size;
    return mask;
}

}

CairoSurface blurred_mask(cairo_surface_t* document, CairoSurface mask, double sigma)
{
    return blurred_from(kept(document), std::move(mask), sigma);
}

CairoSurface blurred_image_mask(CairoSurface mask, double sigma)
{
    // One store per thread needs no lock and lasts until the thread ends.
    thread_local KeptMasks masks;
    return blurred_from(&masks, std::move(mask), sigma);
}

}
