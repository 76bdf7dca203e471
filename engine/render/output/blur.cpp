#include "render/output/blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace render {

namespace {

// Below this sigma the true kernel is used; from it on, three boxes.
constexpr double k_box_sigma = 2;

// A box of left + 1 + right samples around each output sample.
struct BoxWindow {
    int left;
    int right;
};

std::array<BoxWindow, 3> box_windows(double sigma)
{
    auto const d = int(std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5));
    if (d % 2 == 1)
        return { { { d / 2, d / 2 }, { d / 2, d / 2 }, { d / 2, d / 2 } } };
    return { { { d / 2, d / 2 - 1 }, { d / 2 - 1, d / 2 }, { d / 2, d / 2 } } };
}

// The multiplier that turns a sum of `size` samples into their rounded mean: (sum · m + 2³¹) >> 32.
uint64_t mean_multiplier(int size)
{
    return ((uint64_t(1) << 32) + uint64_t(size) / 2) / uint64_t(size);
}

uint8_t mean(uint64_t sum, uint64_t multiplier)
{
    return uint8_t(std::min<uint64_t>(255, (sum * multiplier + (uint64_t(1) << 31)) >> 32));
}

// One box pass along a line, from `in` into `out` (same layout, distinct memory), zero outside.
void box_line(uint8_t const* in, uint8_t* out, int count, int step, BoxWindow box)
{
    auto const multiplier = mean_multiplier(box.left + box.right + 1);
    uint64_t sum = 0;
    for (int j = 0; j <= std::min(box.right, count - 1); ++j)
        sum += in[j * step];
    for (int i = 0; i < count; ++i) {
        out[i * step] = mean(sum, multiplier);
        if (int const enter = i + box.right + 1; enter < count)
            sum += in[enter * step];
        if (int const leave = i - box.left; leave >= 0)
            sum -= in[leave * step];
    }
}

// The true kernel to 3 sigma in 16-bit fixed point, summing to 65536; element k weighs the
// sample k − radius away.
std::vector<uint32_t> gaussian_kernel(double sigma)
{
    auto const radius = int(std::ceil(3 * sigma));
    std::vector<double> weights(size_t(2 * radius + 1));
    double total = 0;
    for (int k = -radius; k <= radius; ++k)
        total += weights[size_t(k + radius)] = std::exp(-double(k) * k / (2 * sigma * sigma));
    std::vector<uint32_t> kernel(weights.size());
    uint32_t given = 0;
    for (size_t k = 0; k < weights.size(); ++k)
        given += kernel[k] = uint32_t(std::lround(weights[k] / total * 65536));
    // What rounding left over goes to the centre, so a flat area keeps its value.
    kernel[size_t(radius)] += 65536 - given;
    return kernel;
}

void kernel_line(uint8_t const* in, uint8_t* out, int count, int step, std::vector<uint32_t> const& kernel)
{
    auto const radius = int(kernel.size() / 2);
    for (int i = 0; i < count; ++i) {
        uint64_t sum = 0;
        int const first = std::max(0, i - radius);
        int const last = std::min(count - 1, i + radius);
        for (int j = first; j <= last; ++j)
            sum += uint64_t(kernel[size_t(j - i + radius)]) * in[j * step];
        out[i * step] = uint8_t(std::min<uint64_t>(255, (sum + 32768) >> 16));
    }
}

// The pixels of a surface: `width` pixels of `channels` bytes a row, `stride` bytes apart.
struct Plane {
    uint8_t* data;
    int width;
    int height;
    int stride;
    int channels;
};

// Each row blurred along its length, channel by channel, through two row buffers with `pad`
// transparent pixels on either side: what a pass spreads beyond the surface is kept for the
// passes after it, as a Gaussian over transparency beyond the edge would have it.
template<typename Pass> void blur_rows(Plane const& plane, Pass const& pass, int passes, int pad)
{
    size_t const row_bytes = size_t(plane.width) * size_t(plane.channels);
    size_t const pad_bytes = size_t(pad) * size_t(plane.channels);
    int const count = plane.width + 2 * pad;
    std::vector<uint8_t> a(row_bytes + 2 * pad_bytes), b(a.size());
    for (int y = 0; y < plane.height; ++y) {
        auto* row = plane.data + size_t(y) * size_t(plane.stride);
        std::fill(a.begin(), a.end(), 0);
        std::memcpy(a.data() + pad_bytes, row, row_bytes);
        for (int p = 0; p < passes; ++p) {
            for (int c = 0; c < plane.channels; ++c)
                pass(p, a.data() + c, b.data() + c, count, plane.channels);
            std::swap(a, b);
        }
        std::memcpy(row, a.data() + pad_bytes, row_bytes);
    }
}

// One box pass down the columns of a whole image at once: a running sum per byte of a row, so
// that every step reads and writes whole rows.
void box_columns(uint8_t const* in, uint8_t* out, size_t row_bytes, int height, BoxWindow box)
{
    auto const multiplier = mean_multiplier(box.left + box.right + 1);
    std::vector<uint32_t> sums(row_bytes, 0);
    auto const add = [&](int row, int sign) {
        auto const* source = in + size_t(row) * row_bytes;
        for (size_t k = 0; k < row_bytes; ++k)
            sums[k] += uint32_t(sign) * source[k];
    };
    for (int j = 0; j <= std::min(box.right, height - 1); ++j)
        add(j, 1);
    for (int i = 0; i < height; ++i) {
        auto* target = out + size_t(i) * row_bytes;
        for (size_t k = 0; k < row_bytes; ++k)
            target[k] = mean(sums[k], multiplier);
        if (int const enter = i + box.right + 1; enter < height)
            add(enter, 1);
        if (int const leave = i - box.left; leave >= 0)
            add(leave, -1);
    }
}

void kernel_columns(uint8_t const* in, uint8_t* out, size_t row_bytes, int height, std::vector<uint32_t> const& kernel)
{
    auto const radius = int(kernel.size() / 2);
    std::vector<uint64_t> sums(row_bytes);
    for (int i = 0; i < height; ++i) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int j = std::max(0, i - radius); j <= std::min(height - 1, i + radius); ++j) {
            auto const weight = kernel[size_t(j - i + radius)];
            auto const* source = in + size_t(j) * row_bytes;
            for (size_t k = 0; k < row_bytes; ++k)
                sums[k] += uint64_t(weight) * source[k];
        }
        auto* target = out + size_t(i) * row_bytes;
        for (size_t k = 0; k < row_bytes; ++k)
            target[k] = uint8_t(std::min<uint64_t>(255, (sums[k] + 32768) >> 16));
    }
}

// Every column blurred: the image copied into a tight buffer with `pad` transparent rows above
// and below, the passes run between it and a second one, and the result copied back.
template<typename Pass> void blur_columns(Plane const& plane, Pass const& pass, int passes, int pad)
{
    size_t const row_bytes = size_t(plane.width) * size_t(plane.channels);
    int const height = plane.height + 2 * pad;
    std::vector<uint8_t> a(row_bytes * size_t(height), 0), b(a.size());
    auto* inside = a.data() + size_t(pad) * row_bytes;
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(inside + size_t(y) * row_bytes, plane.data + size_t(y) * size_t(plane.stride), row_bytes);
    for (int p = 0; p < passes; ++p) {
        pass(p, a.data(), b.data(), row_bytes, height);
        std::swap(a, b);
    }
    inside = a.data() + size_t(pad) * row_bytes;
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(plane.data + size_t(y) * size_t(plane.stride), inside + size_t(y) * row_bytes, row_bytes);
}

void blur_plane(Plane const& plane, double sigma)
{
    if (sigma >= k_box_sigma) {
        auto const boxes = box_windows(sigma);
        int reach = 0;
        for (auto const& box : boxes)
            reach += std::max(box.left, box.right);
        blur_rows(
            plane,
            [&](int p, uint8_t const* in, uint8_t* out, int count, int step) {
                box_line(in, out, count, step, boxes[size_t(p)]);
            },
            3, reach);
        blur_columns(
            plane,
            [&](int p, uint8_t const* in, uint8_t* out, size_t row_bytes, int height) {
                box_columns(in, out, row_bytes, height, boxes[size_t(p)]);
            },
            3, reach);
        return;
    }
    auto const kernel = gaussian_kernel(sigma);
    blur_rows(
        plane,
        [&](int, uint8_t const* in, uint8_t* out, int count, int step) { kernel_line(in, out, count, step, kernel); },
        1, 0);
    blur_columns(
        plane,
        [&](int, uint8_t const* in, uint8_t* out, size_t row_bytes, int height) {
            kernel_columns(in, out, row_bytes, height, kernel);
        },
        1, 0);
}

}

int blur_reach(double sigma)
{
    if (!(sigma > 0) || !std::isfinite(sigma))
        return 0;
    return int(std::ceil(3 * sigma));
}

void blur(cairo_surface_t* surface, double sigma)
{
    if (!(sigma > 0) || !std::isfinite(sigma) || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return;
    auto const format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_A8 && format != CAIRO_FORMAT_ARGB32)
        return;
    cairo_surface_flush(surface);
    Plane const plane { cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
        cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface),
        format == CAIRO_FORMAT_A8 ? 1 : 4 };
    if (!plane.data || plane.width <= 0 || plane.height <= 0)
        return;
    blur_plane(plane, sigma);
    cairo_surface_mark_dirty(surface);
}

}
