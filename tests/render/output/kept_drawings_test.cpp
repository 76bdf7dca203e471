/*
 * Checks the cache of kept drawings alone and then through the renderer's viewport. The first
 * tests fill a cache with drawings of known cost and watch which entries its limits on count and
 * bytes push out. The viewport tests draw a document, edit it and draw it again, once reusing kept
 * drawings and once afresh, and require equal images and errors. Those kept drawings live in a
 * cache that belongs to the thread, so they carry over from one draw to the next.
 */
#include "document/document.h"
#include "render/images/image_files.h"
#include "render/output/kept_drawings.h"
#include "render/output/raster.h"
#include "render/page/pages.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/workspace.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A kept drawing of one fill command over a path of `points` points.
render::KeptDrawingHandle drawing_of(size_t points)
{
    render::Path path;
    path.move_to({ 0, 0 });
    for (size_t k = 1; k < points; ++k)
        path.line_to({ float(k), float(k % 7) });
    render::KeptDrawing drawing;
    drawing.drawing.commands.emplace_back(render::FillCommand { std::move(path), {} });
    return std::make_shared<render::KeptDrawing const>(std::move(drawing));
}

TEST(KeptDrawings, DropTheLeastRecentlyUsedToStayWithinTheirEntriesAndBytes)
{
    // An entry costs its drawing plus twice its key, and the key is the file, a zero byte and the
    // root's id. The length 3 is passed because a plain literal would end at the zero byte; here
    // the keys add 2 × 3 = 6 bytes.
    auto const small = render::drawing_bytes(*drawing_of(10)) + 2 * std::string_view("f\0a", 3).size();
    struct Case {
        std::string_view name;
        size_t max_entries;
        size_t max_bytes;
        // Before "c" is kept, "a" is asked for again when this is set.
        bool touch_a;
        std::vector<std::string_view> kept;
    };
    // The byte limits are multiples of one entry's cost, so they sit exactly on the edge: 2 ×
    // small holds two entries but not three, and small - 1 refuses even a single one.
    Case const cases[] = {
        { "two entries at most", 2, 1 << 20, false, { "b", "c" } },
        { "a hit is the most recently used", 2, 1 << 20, true, { "a", "c" } },
        { "two drawings' bytes at most", 10, 2 * small, false, { "b", "c" } },
        { "room for all three", 3, 3 * small, false, { "a", "b", "c" } },
        { "nothing fits", 3, small - 1, false, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        render::DrawingCache cache(c.max_entries, c.max_bytes);
        cache.insert("f", "a", drawing_of(10));
        cache.insert("f", "b", drawing_of(10));
        // Asking for "a" makes "b" the least recently used, so "b" is the one that goes when "c"
        // comes in.
        if (c.touch_a)
            cache.get("f", "a");
        cache.insert("f", "c", drawing_of(10));
        std::vector<std::string_view> kept;
        // These lookups also count as uses, but nothing is inserted after them, so they cannot
        // push an entry out.
        for (auto const id : { "a", "b", "c" }) {
            if (cache.get("f", id))
                kept.push_back(id);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(cache.size(), c.kept.size());
        EXPECT_EQ(cache.bytes(), c.kept.size() * small);
    }
}

TEST(KeptDrawings, KeepOneDrawingPerFileAndRoot)
{
    render::DrawingCache cache;
    cache.insert("/a.lumo", "root", drawing_of(10));
    cache.insert("/b.lumo", "root", drawing_of(20));
    // The replacement has another size than the drawing it replaces, so the byte total below shows
    // whether the old drawing's cost was taken off.
    auto const replacement = drawing_of(30);
    cache.insert("/a.lumo", "root", replacement);
    EXPECT_EQ(cache.size(), 2u);
    // Handles compare by address, so this asks for the very drawing that was inserted, not one
    // that looks the same.
    EXPECT_EQ(cache.get("/a.lumo", "root"), replacement);
    EXPECT_NE(cache.get("/b.lumo", "root"), nullptr);
    EXPECT_EQ(cache.get("/a.lumo", "other"), nullptr);
    // The 5 is the zero byte and the four letters of "root": the key for "/a.lumo" is 7 + 5 = 12
    // bytes long and is counted twice, as 24.
    EXPECT_EQ(cache.bytes(),
        render::drawing_bytes(*replacement) + render::drawing_bytes(*drawing_of(20)) + 2 * (sizeof("/a.lumo") - 1 + 5)
            + 2 * (sizeof("/b.lumo") - 1 + 5));
}

// Two 100 × 100 roots side by side, "a" at x 0 and "b" at x 120, in a document beside its images;
// the viewport sees both.
class KeptViewports : public test_files::ImageWorkspace {
protected:
    // At a scale of 1.5 the 330 × 150 pixels cover 220 × 100 units, which ends exactly at the
    // right edge of "b" (120 + 100). The component "K", at x 400, stays out of sight.
    static constexpr render::ViewportRequest k_window { 0, 0, 1.5, 330, 150 };

    Document document(std::string const& roots, std::string const& variables = "{}") const
    {
        return pages::parse((m_folder / "deck.lumo").string(),
            R"({"version": "2.8", "variables": )" + variables + R"(, "children": )" + roots + "}");
    }

    // The image counts as a success even when a root fails to lay out; such failures are listed in
    // its errors, so tests compare those as well as the pixels.
    static render::ViewportImage draw(Document const& document, render::Reuse reuse)
    {
        auto image = pages::renderer().viewport(document, k_window, reuse);
        VERIFY(image.is_ok());
        return image.release_value();
    }
};

// "b" shows the component through a ref, its fill through a variable and its photo from a file, so
// its picture can change while its own JSON stays the same. "a" depends on none of these.
std::string const k_slides = R"([
    {"id": "a", "type": "frame", "layout": "none", "width": 100, "height": 100, "fill": "#ffffff", "children": [
        {"id": "box", "type": "rectangle", "x": 10, "y": 10, "width": 30, "height": 20, "fill": "#ff0000"},
        {"id": "title", "type": "text", "x": 10, "y": 50, "content": "Drop here", "fontSize": 14}]},
    {"id": "b", "type": "frame", "x": 120, "layout": "vertical", "width": 100, "height": 100, "fill": "$paper",
        "children": [
        {"id": "card", "type": "ref", "ref": "K"},
        {"id": "photo", "type": "rectangle", "width": 40, "height": 30,
            "fill": {"type": "image", "url": "img/photo.png", "mode": "stretch"}}]},
    {"id": "K", "type": "frame", "reusable": true, "x": 400, "width": 60, "height": 20, "fill": "#0000ff",
        "children": [{"id": "label", "type": "text", "content": "Card", "fontSize": 10}]}
])";

std::string const k_paper = R"({"paper": {"type": "color", "value": "#eeeeee"}})";

// Only the first match is replaced, so a fragment must be long enough to hit the intended node
// first. A fragment that is not found stops here, as an edit that did nothing would prove nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    auto const at = text.find(from);
    VERIFY(at != std::string::npos);
    return text.replace(at, from.size(), to);
}

TEST_F(KeptViewports, AfterAnEditDrawExactlyWhatDrawingAfreshDraws)
{
    struct Case {
        std::string_view name;
        std::string from;
        std::string to;
        std::string variables;
        // Whether the image file is written anew, another size, between the two images.
        bool rewrite_image;
    };
    // An empty "from" leaves the roots' JSON as it was; those cases change only the variables, the
    // image file or nothing at all.
    Case const cases[] = {
        { "nothing changed", "", "", k_paper, false },
        { "a shape moved on one root", R"("x": 10, "y": 10)", R"("x": 25, "y": 40)", k_paper, false },
        { "a text's words changed", "Drop here", "Dropped", k_paper, false },
        { "a text's weight changed", R"("fontSize": 14})", R"("fontSize": 14, "fontWeight": 700})", k_paper, false },
        { "a node disabled", R"("id": "box",)", R"("id": "box", "enabled": false,)", k_paper, false },
        { "a root resized", R"("width": 100, "height": 100, "fill": "#ffffff")",
            R"("width": 80, "height": 60, "fill": "#ffffff")", k_paper, false },
        { "a component that an unchanged root shows", R"("fill": "#0000ff")", R"("fill": "#00ff00")", k_paper, false },
        { "a component's text", R"("content": "Card")", R"("content": "Cards")", k_paper, false },
        { "a variable's value", "", "", R"({"paper": {"type": "color", "value": "#333333"}})", false },
        { "a root that no longer lays out", R"("layout": "vertical")", R"("layout": "sideways")", k_paper, false },
        { "an image file rewritten", "", "", k_paper, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, so that every one starts from the same 10 × 10 photo.
        image("img/photo.png", test_images::grey_png(10, 10, 200));
        auto const before = document(k_slides, k_paper);
        // This draw is made for what it leaves behind: it fills the thread's cache with the
        // drawings from before the edit, which the later kept draw could wrongly reuse.
        draw(before, render::Reuse::Kept);
        auto const drawn_before = draw(before, render::Reuse::Fresh);
        if (c.rewrite_image)
            image("img/photo.png", test_images::grey_png(12, 9, 20));
        auto const after = document(c.from.empty() ? k_slides : replaced(k_slides, c.from, c.to), c.variables);
        auto const kept = draw(after, render::Reuse::Kept);
        auto const fresh = draw(after, render::Reuse::Fresh);
        EXPECT_EQ(kept.png, fresh.png);
        EXPECT_EQ(kept.errors, fresh.errors);
        // Each edit shows, so a drawing kept from before it would be seen.
        EXPECT_EQ(fresh.png == drawn_before.png, c.name == "nothing changed");
        // Drawn a second time, the kept drawings answer alone.
        EXPECT_EQ(draw(after, render::Reuse::Kept).png, fresh.png);
    }
}

TEST_F(KeptViewports, KeepTheDrawingOfEveryRootTheyDrew)
{
    // Must be the same path string that document() gives its documents, because the cache looks
    // drawings up by file and root.
    auto const file = (m_folder / "deck.lumo").string();
    image("img/photo.png", test_images::grey_png(10, 10, 200));
    auto const shown = document(k_slides, k_paper);
    // Only "b" is broken here; the JSON of "a" is the same in both documents, so its kept drawing
    // should still serve.
    auto const broken = document(replaced(k_slides, R"("layout": "vertical")", R"("layout": "sideways")"), k_paper);
    draw(shown, render::Reuse::Kept);
    auto& drawings = render::thread_drawings();
    // Holding the handle keeps this drawing alive, so an equal address at the end means the same
    // drawing and not a new one in reused memory.
    auto const a = drawings.get(file, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(drawings.get(file, "b"), nullptr);
    // Outside the window.
    EXPECT_EQ(drawings.get(file, "K"), nullptr);
    // An unchanged root is drawn from what was kept, and a root that fails keeps nothing new.
    EXPECT_EQ(draw(broken, render::Reuse::Kept).errors.size(), 1u);
    EXPECT_EQ(drawings.get(file, "a"), a);
}

}
