/*
 * Records commands on a Canvas by hand, with no layout or node in between, and checks what comes
 * back. The first test compares the text dump of a nested recording, where each save or layer
 * indents what follows until it is closed. The second follows the depth counter through opened and
 * closed levels, then reads the commands themselves after take.
 */
#include "render/drawing/display_list.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using namespace render;

// The outline starts at the bottom-left corner and, with y pointing down, runs up, right and down:
// a side of 4 dumps as M 0 4 L 0 0 L 4 0 L 4 4 Z.
Path square(float side)
{
    Path path;
    path.add_rect({ 0, 0, side, side }, Direction::Clockwise);
    return path;
}

Paint solid(ColorF color)
{
    return Paint { BlendMode::Normal, color, 1 };
}

// Every kind of command once, nested, as the drawing tests read them: the dump is what they
// compare, so its form is pinned here.
TEST(DisplayList, DumpsEveryCommandIndentedByItsLevel)
{
    Canvas canvas;
    canvas.save();
    canvas.translate(10, 20.5f);
    canvas.begin_layer(0.5f, 0);
    canvas.clip(square(4));
    canvas.backdrop_blur(square(4), 5);
    canvas.fill(square(2), solid({ 1, 0, 0, 1 }));

    Gradient gradient;
    gradient.stops = { { { 0, 0, 0, 1 }, 0 }, { { 1, 1, 1, 1 }, 1 } };
    gradient.start = { 0, 0 };
    gradient.end = { 8, 0 };
    canvas.fill(square(2), Paint { BlendMode::Multiply, gradient, 0.25f });

    Path evenodd = square(3);
    evenodd.set_fill_rule(FillRule::EvenOdd);
    // The matrix is recorded beside the path, not applied to it, so the outline still dumps with
    // its side of 3. Alpha 0.5 is 127.5 of 255 and dumps as 80 in hex.
    canvas.draw(PathPaint { evenodd, solid({ 0, 0, 1, 0.5f }), StrokeStyle { 2 }, Affine::scale(2, 2) });
    canvas.shadow({ ShadowKind::Drop, square(1), { 0, 0, 0, 0.25f }, 4, { 4, 4 } });
    canvas.shadow({ ShadowKind::Inner, square(1), { 0, 0, 0, 1 }, 0, { -1, 2 } });
    auto image = std::make_shared<DecodedImage>();
    image->width = 3;
    image->height = 2;
    canvas.image({ image, { 0, 0, 3, 2 }, { 1, 1, 6, 4 }, 0.5f });
    canvas.glyphs({ nullptr, "Tessary-Inter|400|false", 12, { 7, 8 }, { { 0, 10 }, { 6.5f, 10 } }, "ab", { 0, 1 },
        false, solid({ 0, 0, 0, 1 }) });
    canvas.link({ 0, 1, 12, 14 }, "https://example.com/");
    canvas.end_layer();
    canvas.restore();

    EXPECT_EQ(canvas.depth(), 0u);
    EXPECT_EQ(canvas.list().dump(), R"(save
  transform [1 0 0 1 10 20.5]
  layer alpha 0.5 blur 0
    clip "M 0 4 L 0 0 L 4 0 L 4 4 Z"
    backdrop-blur 5 "M 0 4 L 0 0 L 4 0 L 4 4 Z"
    fill #ff0000ff "M 0 2 L 0 0 L 2 0 L 2 2 Z"
    fill linear-gradient 0 0 8 0 #000000ff@0 #ffffffff@1 alpha 0.25 blend multiply "M 0 2 L 0 0 L 2 0 L 2 2 Z"
    path stroke 2 #0000ff80 [2 0 0 2 0 0] evenodd "M 0 3 L 0 0 L 3 0 L 3 3 Z"
    shadow drop #00000040 sigma 4 offset 4 4 "M 0 1 L 0 0 L 1 0 L 1 1 Z"
    shadow inner #000000ff sigma 0 offset -1 2 "M 0 1 L 0 0 L 1 0 L 1 1 Z"
    image 3x2 from 0 0 3 2 to 1 1 6 4 alpha 0.5
    glyphs "Tessary-Inter|400|false" 12 #000000ff "ab" 0,10 6.5,10
    link 0 1 12 14 https://example.com/
  end-layer
restore
)");
}

TEST(DisplayList, CanvasCountsTheLevelsItOpens)
{
    Canvas canvas;
    canvas.save();
    canvas.begin_layer(1, 2);
    canvas.save();
    EXPECT_EQ(canvas.depth(), 3u);
    canvas.restore();
    canvas.end_layer();
    EXPECT_EQ(canvas.depth(), 1u);
    // The outer save is still open here. take adds no restore for it, so five commands come out:
    // save, layer, save, restore, end-layer.
    auto const list = canvas.take();
    EXPECT_EQ(list.commands.size(), 5u);
    EXPECT_EQ(list.commands[1], Command(BeginLayerCommand { 1, 2 }));
}

}
