#include "render/output/png.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <png.h>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

namespace render {

namespace {

// What the error and write callbacks leave for the encoder; plain data, since libpng leaves an
// error by longjmp.
struct Outcome {
    char message[256];
    bool out_of_memory;
};

// Straight colour from premultiplied colour, rounded: entry [alpha · 256 + colour].
std::array<uint8_t, 65536> const& unpremultiply_table()
{
    static auto const table = [] {
        std::array<uint8_t, 65536> made {};
        for (uint32_t alpha = 1; alpha < 256; ++alpha)
            for (uint32_t colour = 0; colour < 256; ++colour)
                made[alpha * 256 + colour] = uint8_t(std::min<uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
        return made;
    }();
    return table;
}

void unpremultiply_row(uint8_t const* source, uint32_t width, uint8_t* row)
{
    auto const& table = unpremultiply_table();
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t word;
        std::memcpy(&word, source + size_t(x) * 4, 4);
        auto const alpha = word >> 24;
        auto* out = row + size_t(x) * 4;
        if (alpha == 255) {
            out[0] = uint8_t(word >> 16);
            out[1] = uint8_t(word >> 8);
            out[2] = uint8_t(word);
        } else {
            auto const* entry = table.data() + alpha * 256;
            out[0] = entry[word >> 16 & 0xFF];
            out[1] = entry[word >> 8 & 0xFF];
            out[2] = entry[word & 0xFF];
        }
        out[3] = uint8_t(alpha);
    }
}

// Large images: rows are filtered and deflated in strips of k_png_strip_rows rows on several
// threads, and the strips are joined into the one zlib stream of the image. A strip's first row
// is filtered against the last row of the strip before it, exactly as a row-by-row writer would,
// and its deflate stream starts from the last 32 KiB of filtered data before it as a dictionary,
// so matches reach back across strip boundaries as they would in one stream. Every strip but the
// last ends on a byte boundary with an empty stored block (a sync flush) and the last one ends the
// stream, so the strips' bytes simply follow one another. What a strip holds depends only on the
// pixels and the strip's place, never on which thread made it or when, so the file is the same
// from run to run.

enum class Filter : uint8_t { None, Sub, Up, Average, Paeth };

constexpr unsigned bit(Filter filter)
{
    return 1u << unsigned(filter);
}
constexpr unsigned k_all_filters
    = bit(Filter::None) | bit(Filter::Sub) | bit(Filter::Up) | bit(Filter::Average) | bit(Filter::Paeth);
constexpr size_t k_bytes_per_pixel = 4;
// Deflate's window: the most a match can reach back, and so the dictionary a strip needs.
constexpr size_t k_window = 32768;
// More threads than this gain little on a slide-sized image and crowd the other work of the machine.
constexpr unsigned k_max_threads = 8;
// IDAT chunks of the strip path; any length up to 2^31 − 1 is valid.
constexpr size_t k_idat_bytes = 262144;

// The filters a row may use, with libpng's own narrowing: a one-row image has no row above to
// predict from, and in a one-column image the left neighbour is always zero.
unsigned allowed_filters(PngEncoding encoding, uint32_t width, uint32_t height)
{
    auto filters = encoding == PngEncoding::Compact ? k_all_filters : bit(Filter::Sub);
    if (height == 1)
        filters &= ~(bit(Filter::Up) | bit(Filter::Average) | bit(Filter::Paeth));
    if (width == 1)
        filters &= ~(bit(Filter::Sub) | bit(Filter::Average) | bit(Filter::Paeth));
    return filters ? filters : bit(Filter::None);
}

// A filtered byte's distance from zero when read as signed: libpng's measure of how well a filter
// predicts a row.
inline uint32_t signed_size(uint8_t value)
{
    return value < 128 ? value : 256u - value;
}

inline int paeth(int left, int above, int above_left)
{
    int const distance_left = std::abs(above - above_left);
    int const distance_above = std::abs(left - above_left);
    int const distance_corner = std::abs(left + above - 2 * above_left);
    return distance_left <= distance_above && distance_left <= distance_corner ? left
        : distance_above <= distance_corner                                    ? above
                                                                               : above_left;
}

template<Filter filter> inline uint8_t filtered(int value, int left, int above, int above_left)
{
    if constexpr (filter == Filter::None)
        return uint8_t(value);
    else if constexpr (filter == Filter::Sub)
        return uint8_t(value - left);
    else if constexpr (filter == Filter::Up)
        return uint8_t(value - above);
    else if constexpr (filter == Filter::Average)
        return uint8_t(value - (left + above) / 2);
    else
        return uint8_t(value - paeth(left, above, above_left));
}

// Rows are worked through in blocks of a fixed length, which the compiler turns into vector code,
// and a shorter last block. `count` is the block's length when `length` is 0.
constexpr size_t k_block = 64;

template<size_t length>
void add_signed_sizes(uint8_t const* __restrict row, uint8_t const* __restrict above, size_t count, size_t* sums)
{
    uint32_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
    for (size_t i = 0; i < (length ? length : count); ++i) {
        int const value = row[i];
        int const left = row[i - k_bytes_per_pixel];
        int const top = above[i];
        int const corner = above[i - k_bytes_per_pixel];
        none += signed_size(filtered<Filter::None>(value, left, top, corner));
        sub += signed_size(filtered<Filter::Sub>(value, left, top, corner));
        up += signed_size(filtered<Filter::Up>(value, left, top, corner));
        average += signed_size(filtered<Filter::Average>(value, left, top, corner));
        paeth += signed_size(filtered<Filter::Paeth>(value, left, top, corner));
    }
    sums[0] += none;
    sums[1] += sub;
    sums[2] += up;
    sums[3] += average;
    sums[4] += paeth;
}

template<Filter filter, size_t length>
void filter_block(uint8_t const* __restrict row, uint8_t const* __restrict above, size_t count, uint8_t* __restrict out)
{
    for (size_t i = 0; i < (length ? length : count); ++i)
        out[i] = filtered<filter>(row[i], row[i - k_bytes_per_pixel], above[i], above[i - k_bytes_per_pixel]);
}

template<Filter filter> void filter_bytes(uint8_t const* row, uint8_t const* above, size_t bytes, uint8_t* out)
{
    size_t at = 0;
    for (; at + k_block <= bytes; at += k_block)
        filter_block<filter, k_block>(row + at, above + at, k_block, out + at);
    filter_block<filter, 0>(row + at, above + at, bytes - at, out + at);
}

// Writes the filter type and the filtered bytes of `row` to `out`. Both rows are preceded by one
// pixel of zeros, so the first pixel's left neighbours read as zero. With several filters allowed
// the row takes the one whose bytes have the smallest signed size in sum, the lowest-numbered one
// among equals: libpng's choice, so both encoding paths filter alike.
void filter_row(uint8_t const* row, uint8_t const* above, size_t bytes, unsigned filters, uint8_t* out)
{
    auto chosen = Filter::None;
    if (std::has_single_bit(filters)) {
        chosen = Filter(std::countr_zero(filters));
    } else {
        size_t sums[5] = {};
        size_t at = 0;
        for (; at + k_block <= bytes; at += k_block)
            add_signed_sizes<k_block>(row + at, above + at, k_block, sums);
        add_signed_sizes<0>(row + at, above + at, bytes - at, sums);
        auto best = SIZE_MAX;
        for (unsigned filter = 0; filter < 5; ++filter)
            if ((filters & (1u << filter)) && sums[filter] < best) {
                best = sums[filter];
                chosen = Filter(filter);
            }
    }
    out[0] = uint8_t(chosen);
    switch (chosen) {
    case Filter::None:
        std::memcpy(out + 1, row, bytes);
        break;
    case Filter::Sub:
        filter_bytes<Filter::Sub>(row, above, bytes, out + 1);
        break;
    case Filter::Up:
        filter_bytes<Filter::Up>(row, above, bytes, out + 1);
        break;
    case Filter::Average:
        filter_bytes<Filter::Average>(row, above, bytes, out + 1);
        break;
    case Filter::Paeth:
        filter_bytes<Filter::Paeth>(row, above, bytes, out + 1);
        break;
    }
}

// What every strip of one image shares.
struct Strips {
    PixelView pixels;
    unsigned filters;
    int level;
    int strategy;
    uint32_t count;
};

// One strip's deflated bytes and the adler32 and length of the filtered bytes it holds.
struct Strip {
    std::vector<uint8_t> deflated;
    uLong adler { 0 };
    size_t length { 0 };
};

// The scratch one thread encodes its strips with: two unpremultiplied rows, the strip's filtered
// rows with the rows before it that give its dictionary, one deflate stream reset per strip and
// the buffer it deflates into.
class StripEncoder {
public:
    StripEncoder() = default;
    StripEncoder(StripEncoder const&) = delete;
    StripEncoder& operator=(StripEncoder const&) = delete;
    ~StripEncoder()
    {
        if (m_started)
            deflateEnd(&m_stream);
    }

    // False when zlib runs out of memory; a bad_alloc may leave too.
    bool encode(Strips const& strips, uint32_t index, Strip& out)
    {
        if (!m_started) {
            // Raw deflate: the image's one zlib header and checksum are written around the strips.
            if (deflateInit2(&m_stream, strips.level, Z_DEFLATED, -15, 8, strips.strategy) != Z_OK)
                return false;
            m_started = true;
        } else {
            VERIFY(deflateReset(&m_stream) == Z_OK);
        }
        auto const& pixels = strips.pixels;
        auto const row_bytes = size_t(pixels.width) * k_bytes_per_pixel;
        auto const filtered_row = row_bytes + 1;
        auto const first = index * k_png_strip_rows;
        auto const end = std::min(first + k_png_strip_rows, pixels.height);
        auto const primer_rows = std::min<size_t>(first, (k_window + filtered_row - 1) / filtered_row);
        auto const from = first - uint32_t(primer_rows);

        auto const padded_row = k_bytes_per_pixel + row_bytes;
        m_rows.assign(2 * padded_row, 0);
        m_filtered.resize((end - from) * filtered_row);
        auto* above = m_rows.data() + k_bytes_per_pixel;
        auto* row = above + padded_row;
        if (from > 0)
            unpremultiply_row(pixels.data + (from - 1) * pixels.stride, pixels.width, above);
        for (auto y = from; y < end; ++y) {
            unpremultiply_row(pixels.data + y * pixels.stride, pixels.width, row);
            filter_row(row, above, row_bytes, strips.filters, m_filtered.data() + (y - from) * filtered_row);
            std::swap(row, above);
        }

        auto* data = m_filtered.data() + primer_rows * filtered_row;
        out.length = (end - first) * filtered_row;
        out.adler = adler32(adler32(0, nullptr, 0), data, uInt(out.length));
        if (primer_rows > 0) {
            auto const primer = std::min(k_window, primer_rows * filtered_row);
            VERIFY(deflateSetDictionary(&m_stream, data - primer, uInt(primer)) == Z_OK);
        }

        // Deflated into this thread's buffer, then copied out at its length, so that only the
        // compressed size of each strip stays held until the strips are joined.
        auto const flush = index + 1 == strips.count ? Z_FINISH : Z_SYNC_FLUSH;
        m_deflated.resize(std::max<size_t>(m_deflated.size(), deflateBound(&m_stream, uLong(out.length)) + 64));
        m_stream.next_in = data;
        m_stream.avail_in = uInt(out.length);
        size_t written = 0;
        for (;;) {
            m_stream.next_out = m_deflated.data() + written;
            m_stream.avail_out = uInt(m_deflated.size() - written);
            auto const status = deflate(&m_stream, flush);
            VERIFY(status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR);
            written = m_deflated.size() - m_stream.avail_out;
            auto const done = flush == Z_FINISH ? status == Z_STREAM_END : m_stream.avail_out > 0;
            if (done)
                break;
            m_deflated.resize(m_deflated.size() * 2);
        }
        out.deflated.assign(m_deflated.begin(), m_deflated.begin() + ptrdiff_t(written));
        return true;
    }

private:
    z_stream m_stream {};
    bool m_started { false };
    std::vector<uint8_t> m_rows;
    std::vector<uint8_t> m_filtered;
    std::vector<uint8_t> m_deflated;
};

unsigned thread_count(uint32_t strips)
{
    auto const available = std::max(1u, std::thread::hardware_concurrency());
    return std::min({ available, k_max_threads, strips });
}

// Encodes the strips of `indices`; false when memory ran out on any thread.
bool encode_strips(Strips const& strips, std::vector<uint32_t> const& indices, std::vector<Strip>& out)
{
    if (indices.empty())
        return true;
    std::atomic<uint32_t> next { 0 };
    std::atomic<bool> failed { false };
    auto const work = [&] {
        try {
            StripEncoder encoder;
            for (;;) {
                auto const at = next.fetch_add(1);
                if (at >= indices.size() || failed.load())
                    return;
                auto const index = indices[at];
                if (!encoder.encode(strips, index, out[index])) {
                    failed = true;
                    return;
                }
            }
        } catch (std::bad_alloc const&) {
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    try {
        auto const threads = thread_count(uint32_t(indices.size()));
        helpers.reserve(threads - 1);
        for (unsigned k = 1; k < threads; ++k)
            helpers.emplace_back(work);
    } catch (std::exception const&) {
        // Fewer threads, or none but this one: the strips are the same either way.
    }
    work();
    for (auto& helper : helpers)
        helper.join();
    return !failed.load();
}

// The image's zlib stream: its header, the strips in order, and the adler32 of all filtered bytes.
std::vector<uint8_t> join_strips(std::vector<Strip> const& strips, int level)
{
    // FLEVEL as zlib writes it: 0 for the fastest levels, 2 for the default level 6.
    unsigned const level_field = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = 0x78 << 8 | level_field << 6;
    header += 31 - header % 31;
    size_t total = 6;
    for (auto const& strip : strips)
        total += strip.deflated.size();
    std::vector<uint8_t> stream;
    stream.reserve(total);
    stream.push_back(uint8_t(header >> 8));
    stream.push_back(uint8_t(header));
    auto adler = strips.front().adler;
    for (size_t k = 0; k < strips.size(); ++k) {
        stream.insert(stream.end(), strips[k].deflated.begin(), strips[k].deflated.end());
        if (k > 0)
            adler = adler32_combine(adler, strips[k].adler, z_off_t(strips[k].length));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(uint8_t(adler >> shift));
    return stream;
}

// The strips a thread encoded last with StripReuse::Kept, and the pixels they were made from.
// A strip's bytes depend only on its rows, the rows before it that give its dictionary and the
// row its first row is filtered against, its place, and the image's size, filters and level; so a
// strip all of whose rows are unchanged is taken as it was.
struct KeptStrips {
    uint32_t width { 0 };
    uint32_t height { 0 };
    unsigned filters { 0 };
    int level { 0 };
    // The rows, width × 4 bytes each, one after another.
    std::vector<uint8_t> pixels;
    std::vector<Strip> strips;

    void clear()
    {
        width = height = 0;
        pixels = {};
        strips = {};
    }
};

KeptStrips& thread_strips()
{
    thread_local KeptStrips kept;
    return kept;
}

// The strips whose rows differ from the kept ones (all of them when the kept ones are of
// another image size or encoding).
std::vector<uint32_t> changed_strips(KeptStrips const& kept, Strips const& strips)
{
    auto const& pixels = strips.pixels;
    std::vector<uint32_t> indices;
    indices.reserve(strips.count);
    if (kept.width != pixels.width || kept.height != pixels.height || kept.filters != strips.filters
        || kept.level != strips.level || kept.strips.size() != strips.count) {
        for (uint32_t index = 0; index < strips.count; ++index)
            indices.push_back(index);
        return indices;
    }
    auto const row_bytes = size_t(pixels.width) * k_bytes_per_pixel;
    auto const primer_rows = (k_window + row_bytes) / (row_bytes + 1);
    std::vector<bool> changed(pixels.height);
    for (uint32_t y = 0; y < pixels.height; ++y)
        changed[y] = std::memcmp(pixels.data + y * pixels.stride, kept.pixels.data() + y * row_bytes, row_bytes) != 0;
    for (uint32_t index = 0; index < strips.count; ++index) {
        auto const first = index * k_png_strip_rows;
        auto const end = std::min(first + k_png_strip_rows, pixels.height);
        // The dictionary's rows and the row the first one is filtered against.
        auto const from = first - std::min<size_t>(first, primer_rows + 1);
        if (std::any_of(changed.begin() + ptrdiff_t(from), changed.begin() + end, [](bool row) { return row; }))
            indices.push_back(index);
    }
    return indices;
}

// The largest image whose pixels a thread keeps beside its strips.
constexpr uint64_t k_max_kept_pixel_bytes = 32ull << 20;

// The zlib stream of the image's strips, each strip encoded anew or, with StripReuse::Kept, taken
// from the thread's kept strips when its rows are unchanged. False when memory ran out.
bool strip_stream(Strips const& strips, StripReuse reuse, std::vector<uint8_t>& stream)
{
    auto const& pixels = strips.pixels;
    auto const row_bytes = size_t(pixels.width) * k_bytes_per_pixel;
    if (reuse == StripReuse::Fresh || uint64_t(row_bytes) * pixels.height > k_max_kept_pixel_bytes) {
        std::vector<uint32_t> every(strips.count);
        for (uint32_t index = 0; index < strips.count; ++index)
            every[index] = index;
        std::vector<Strip> deflated(strips.count);
        if (!encode_strips(strips, every, deflated))
            return false;
        stream = join_strips(deflated, strips.level);
        return true;
    }
    auto& kept = thread_strips();
    auto const changed = changed_strips(kept, strips);
    kept.strips.resize(strips.count);
    if (!encode_strips(strips, changed, kept.strips)) {
        kept.clear();
        return false;
    }
    kept.width = pixels.width;
    kept.height = pixels.height;
    kept.filters = strips.filters;
    kept.level = strips.level;
    kept.pixels.resize(row_bytes * pixels.height);
    for (uint32_t y = 0; y < pixels.height; ++y)
        std::memcpy(kept.pixels.data() + y * row_bytes, pixels.data + y * pixels.stride, row_bytes);
    stream = join_strips(kept.strips, strips.level);
    return true;
}

void on_error(png_structp png, png_const_charp message)
{
    auto* outcome = static_cast<Outcome*>(png_get_error_ptr(png));
    std::snprintf(outcome->message, sizeof outcome->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) { }

void append(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    auto* outcome = static_cast<Outcome*>(png_get_error_ptr(png));
    if (outcome->out_of_memory)
        return;
    try {
        out->append(reinterpret_cast<char const*>(data), length);
    } catch (std::bad_alloc const&) {
        outcome->out_of_memory = true;
    }
}

void flush(png_structp) { }

// The image data: rows unpremultiplied one at a time into `row` and handed to libpng, or, when
// `stream` holds the zlib stream of the strips, that stream as IDAT chunks.
struct ImageData {
    uint8_t* row;
    std::vector<uint8_t> const* stream;
};

// Writes the whole file; false when libpng gave up. Only plain data lives in this frame, so
// libpng's longjmp skips no destructor.
bool write_png(
    png_structp png, png_infop info, PixelView const& pixels, PngEncoding encoding, ImageData data, std::string* out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, append, flush);
    png_set_IHDR(png, info, pixels.width, pixels.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (encoding == PngEncoding::Compact) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(png, 6);
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 1);
    }
    png_write_info(png, info);
    if (data.stream) {
        auto const* bytes = data.stream->data();
        auto const size = data.stream->size();
        for (size_t at = 0; at < size; at += k_idat_bytes)
            png_write_chunk(
                png, reinterpret_cast<png_const_bytep>("IDAT"), bytes + at, std::min(k_idat_bytes, size - at));
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        return true;
    }
    for (uint32_t y = 0; y < pixels.height; ++y) {
        unpremultiply_row(pixels.data + size_t(y) * pixels.stride, pixels.width, data.row);
        png_write_row(png, data.row);
    }
    png_write_end(png, info);
    return true;
}

}

namespace {

Result<std::string> encode_png_file(PixelView pixels, PngEncoding encoding, StripReuse reuse);

}

Result<std::string> encode_png(PixelView pixels, PngEncoding encoding, StripReuse reuse)
{
#ifndef NDEBUG
    if (reuse == StripReuse::Kept) {
        // The kept strips give exactly the file that encoding every strip anew gives.
        auto kept = encode_png_file(pixels, encoding, StripReuse::Kept);
        auto const fresh = encode_png_file(pixels, encoding, StripReuse::Fresh);
        VERIFY(kept.is_ok() == fresh.is_ok());
        if (kept.is_ok())
            VERIFY(kept.value() == fresh.value());
        return kept;
    }
#endif
    return encode_png_file(pixels, encoding, reuse);
}

namespace {

Result<std::string> encode_png_file(PixelView pixels, PngEncoding encoding, StripReuse reuse)
{
    if (!pixels.data || pixels.width == 0 || pixels.height == 0)
        return Error("Image has no pixels");
    // An image wider than libpng writes goes the row-by-row way, to fail there with libpng's message.
    auto const in_strips = pixels.height > k_png_strip_rows
        && uint64_t(pixels.width) * pixels.height >= k_png_strip_pixels && pixels.width <= PNG_USER_WIDTH_MAX;
    std::vector<uint8_t> row;
    std::vector<uint8_t> stream;
    std::string out;
    try {
        if (in_strips) {
            auto const level = encoding == PngEncoding::Compact ? 6 : 1;
            auto const filters = allowed_filters(encoding, pixels.width, pixels.height);
            // libpng's choice: the filtered strategy for filtered rows.
            auto const strategy = filters == bit(Filter::None) ? Z_DEFAULT_STRATEGY : Z_FILTERED;
            Strips const strips { pixels, filters, level, strategy,
                (pixels.height + k_png_strip_rows - 1) / k_png_strip_rows };
            if (!strip_stream(strips, reuse, stream))
                return Error("Out of memory");
        } else {
            row.resize(size_t(pixels.width) * 4);
        }
        // A start that spares most slide images a regrowth.
        out.reserve(in_strips ? stream.size() + 1024 : size_t(pixels.width) * pixels.height / 2 + 1024);
    } catch (std::bad_alloc const&) {
        return Error("Out of memory");
    }
    Outcome outcome {};
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &outcome, on_error, on_warning);
    if (!png)
        return Error("Out of memory");
    auto* info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Error("Out of memory");
    }
    auto const written = write_png(png, info, pixels, encoding, { row.data(), in_strips ? &stream : nullptr }, &out);
    png_destroy_write_struct(&png, &info);
    if (!written)
        return Error(outcome.message);
    if (outcome.out_of_memory)
        return Error("Out of memory");
    return out;
}

}

}
