/*
 * Converts the data file's header between its packed file image and the dat_hdr_t record. One
 * table lists every header field in file order with its place in the record, its size and its byte
 * order; file offsets are never stored but summed from the sizes, and compile-time checks tie
 * those sums to known offsets. Decoding copies fields from the image into a zeroed record, then
 * swaps them to host order; encoding swaps a copy to file order, then packs it. Either direction
 * handles only the fields that fit in the given length.
 */
#include "data/data_file_format.h"

#include <cstring>
#include <utility>

namespace {

enum field_kind_t : std::uint8_t {
    BYTES, // copied as they are
    BE16,  // int16 values, big-endian in the file
    BE32,  // 4-byte values, big-endian in the file
    LE32,  // 4-byte values, little-endian in the file (ZoomMag)
};

struct field_t {
    std::size_t mem_offset; // in dat_hdr_t
    std::size_t size;       // bytes, the same in memory and in the file
    field_kind_t kind;
};

// The size comes from the member itself, so an array member such as attrs.v210 is one entry
// covering all its elements.
#define DAT_FIELD(member, kind)                                                                              \
    field_t { offsetof(dat_hdr_t, member), sizeof(std::declval<dat_hdr_t&>().member), kind }

// Every field of the header in file order; each one follows the previous in
// the file without a gap, so the file offsets are the running sums of the sizes.
constexpr field_t fields[] = {
    DAT_FIELD(magic, BE32),
    DAT_FIELD(header_format, BE16),
    DAT_FIELD(header_size, BE32),
    DAT_FIELD(ident.id_type, BE16),
    DAT_FIELD(ident.id_text, BYTES),
    DAT_FIELD(ident.id_version, BE16),
    DAT_FIELD(inten.x, BE16),
    DAT_FIELD(inten.y, BE16),
    DAT_FIELD(inten.width, BE16),
    DAT_FIELD(inten.height, BE16),
    DAT_FIELD(inten.n_buckets, BE16),
    DAT_FIELD(inten.range, BE16),
    DAT_FIELD(inten.n_bytes, BE32),
    DAT_FIELD(phase.x, BE16),
    DAT_FIELD(phase.y, BE16),
    DAT_FIELD(phase.width, BE16),
    DAT_FIELD(phase.height, BE16),
    DAT_FIELD(phase.n_bytes, BE32),
    DAT_FIELD(attrs.TimeStamp, BE32),
    DAT_FIELD(attrs.b80, BYTES),
    DAT_FIELD(attrs.i162, BE16),
    DAT_FIELD(attrs.IntfScaleFactor, BE32),
    DAT_FIELD(attrs.WavelengthIn, BE32),
    DAT_FIELD(attrs.v172, BE32),
    DAT_FIELD(attrs.ObliquityFactor, BE32),
    DAT_FIELD(attrs.v180, BE32),
    DAT_FIELD(attrs.CameraRes, BE32),
    DAT_FIELD(attrs.i188, BE16),
    DAT_FIELD(attrs.v198, BE32),
    DAT_FIELD(attrs.i202, BE16),
    DAT_FIELD(attrs.v204, BE32),
    DAT_FIELD(attrs.b208, BYTES),
    DAT_FIELD(attrs.v210, BE32),
    DAT_FIELD(attrs.PhaseRes, BE16),
    DAT_FIELD(attrs.v220, BE32),
    DAT_FIELD(attrs.i224, BE16),
    DAT_FIELD(attrs.v226, BE32),
    DAT_FIELD(attrs.i230, BE16),
    DAT_FIELD(attrs.CameraWidth, BE16),
    DAT_FIELD(attrs.CameraHeight, BE16),
    DAT_FIELD(attrs.i238, BE16),
    DAT_FIELD(attrs.b246, BYTES),
    DAT_FIELD(attrs.i298, BE16),
    DAT_FIELD(attrs.b304, BYTES),
    DAT_FIELD(attrs.v360, BE32),
    DAT_FIELD(attrs.i364, BE16),
    DAT_FIELD(attrs.v368, BE32),
    DAT_FIELD(attrs.i372, BE16),
    DAT_FIELD(attrs.v376, BE32),
    DAT_FIELD(attrs.i384, BE16),
    DAT_FIELD(attrs.v386, BE32),
    DAT_FIELD(attrs.b398, BYTES),
    DAT_FIELD(attrs.i406, BE16),
    DAT_FIELD(attrs.b408, BYTES),
    DAT_FIELD(attrs.i428, BE16),
    DAT_FIELD(attrs.v430, BE32),
    DAT_FIELD(attrs.PixelWidth, BE32),
    DAT_FIELD(attrs.PixelHeight, BE32),
    DAT_FIELD(attrs.v494, BE32),
    DAT_FIELD(attrs.b502, BYTES),
    DAT_FIELD(attrs.i734, BE16),
    DAT_FIELD(attrs.b736, BYTES),
    DAT_FIELD(attrs.i816, BE16),
    DAT_FIELD(attrs.b818, BYTES),
    DAT_FIELD(attrs.b834, BYTES),
    DAT_FIELD(attrs.i838, BE16),
    DAT_FIELD(attrs.v842, BE32),
    DAT_FIELD(attrs.b870, BYTES),
    DAT_FIELD(attrs.i900, BE16),
    DAT_FIELD(attrs.b904, BYTES),
    DAT_FIELD(attrs.v934, BE32),
    DAT_FIELD(attrs.b938, BYTES),
    DAT_FIELD(attrs.v998, BE32),
    DAT_FIELD(attrs.b1038, BYTES),
    DAT_FIELD(attrs.v1126, BE32),
    DAT_FIELD(attrs.b1218, BYTES),
    DAT_FIELD(attrs.v1250, BE32),
    DAT_FIELD(attrs.b1262, BYTES),
    DAT_FIELD(attrs.i1264, BE16),
    DAT_FIELD(attrs.v1266, BE32),
    DAT_FIELD(attrs.b1322, BYTES),
    DAT_FIELD(attrs.i1324, BE16),
    DAT_FIELD(attrs.v1326, BE32),
    DAT_FIELD(attrs.b1382, BYTES),
    DAT_FIELD(attrs.i1384, BE16),
    DAT_FIELD(attrs.v1386, BE32),
    DAT_FIELD(attrs.ZoomMag, LE32),
    DAT_FIELD(attrs.v1446, BE32),
    DAT_FIELD(attrs.b1454, BYTES),
};

#undef DAT_FIELD

// The file offset of the field stored at mem_offset in dat_hdr_t; -1 when none starts there.
constexpr long file_offset_of(std::size_t mem_offset)
{
    // The running sum of the sizes of all earlier fields, which is this field's file offset.
    std::size_t offset = 0;
    for (const field_t& f : fields) {
        if (f.mem_offset == mem_offset)
            return static_cast<long>(offset);
        offset += f.size;
    }
    return -1;
}

constexpr bool layout_is_whole()
{
    std::size_t offset = 0;
    std::size_t previous_end = 0;
    for (const field_t& f : fields) {
        // The unit is the size of one value the swap reverses, so a BE16 field of odd size or a
        // 4-byte field not a multiple of 4 is rejected.
        std::size_t unit = f.kind == BE16 ? 2 : f.kind == BYTES ? 1 : 4;
        // Requiring each field to start at or after the previous one's end keeps the table in
        // record order with no overlapping fields.
        if (f.size % unit != 0 || f.mem_offset < previous_end)
            return false;
        previous_end = f.mem_offset + f.size;
        offset += f.size;
        // A short header ends on a field boundary.
        if (offset > DAT_HDR_SIZE_SHORT && offset - f.size < DAT_HDR_SIZE_SHORT)
            return false;
    }
    // The sizes must add up to exactly the long header; a missing or doubled entry changes the sum
    // and stops the build.
    return offset == DAT_HDR_SIZE_LONG;
}

// These checks run at compile time, so an edited record or table that moves any listed offset
// fails the build instead of misreading files.
static_assert(layout_is_whole());
static_assert(file_offset_of(offsetof(dat_hdr_t, header_size)) == 6);
static_assert(file_offset_of(offsetof(dat_hdr_t, ident)) == 10);
static_assert(file_offset_of(offsetof(dat_hdr_t, inten.n_bytes)) == 60);
static_assert(file_offset_of(offsetof(dat_hdr_t, phase.n_bytes)) == 72);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs)) == DAT_ATTRS_OFFSET);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.IntfScaleFactor)) == 164);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.CameraRes)) == 184);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.PhaseRes)) == 218);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.CameraWidth)) == 234);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.v360)) == 360);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.PixelWidth)) == 486);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.b834)) == DAT_HDR_SIZE_SHORT);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.i838)) == DAT_FORMAT3_FIRST_BYTE);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.b870)) == 870);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.v998)) == 998);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.ZoomMag)) == 1442);
static_assert(file_offset_of(offsetof(dat_hdr_t, attrs.b1454)) == 1454);
static_assert(sizeof(float) == 4);

// Converts one field in place between file and host order; the byte
// reversal is its own inverse.
void swap_field(const field_t& f, std::uint8_t* bytes)
{
    // The 4-byte kinds reverse each value as a whole, so a float and an int32 are treated alike;
    // on a little-endian host an LE32 field already matches the file and is left alone.
    if (f.kind == BE16)
        dat_be_convert<2>(bytes, f.size / 2);
    else if (f.kind == BE32)
        dat_be_convert<4>(bytes, f.size / 4);
    else if (f.kind == LE32 && std::endian::native == std::endian::big)
        std::reverse(bytes, bytes + f.size);
}

// Calls visit(field, file offset) for each field that lies within the first
// len bytes of the file image.
template <class Visit> void for_fields_within(int len, Visit visit)
{
    std::size_t offset = 0;
    for (const field_t& f : fields) {
        // Stops at the first field that does not fit entirely; since no field crosses offset 834,
        // a len of 834 visits fields up to b818, which ends at 834, and skips b834 onward.
        if (offset + f.size > static_cast<std::size_t>(len))
            break;
        visit(f, offset);
        offset += f.size;
    }
}

} // namespace

void dat_hdr_unpack(const std::uint8_t* image, int len, dat_hdr_t* hdr)
{
    // Zeroing first leaves every field past len, and every alignment gap, at zero, which is how a
    // short header reads as zero from offset 834 on.
    std::memset(hdr, 0, sizeof *hdr);
    auto* mem = reinterpret_cast<std::uint8_t*>(hdr);
    for_fields_within(len, [&](const field_t& f, std::size_t offset) {
        std::memcpy(mem + f.mem_offset, image + offset, f.size);
    });
}

void dat_hdr_pack(const dat_hdr_t* hdr, int len, std::uint8_t* image)
{
    const auto* mem = reinterpret_cast<const std::uint8_t*>(hdr);
    for_fields_within(len, [&](const field_t& f, std::size_t offset) {
        std::memcpy(image + offset, mem + f.mem_offset, f.size);
    });
}

void dat_hdr_swap(dat_hdr_t* hdr)
{
    auto* mem = reinterpret_cast<std::uint8_t*>(hdr);
    // Swaps every field regardless of the length read; zeroed fields stay zero under byte
    // reversal.
    for (const field_t& f : fields)
        swap_field(f, mem + f.mem_offset);
}

void dat_hdr_decode(const std::uint8_t* image, int len, dat_hdr_t* hdr)
{
    // Unpacking must come first: the swap works on record offsets, and the image's packed offsets
    // differ from them after the first alignment gap.
    dat_hdr_unpack(image, len, hdr);
    dat_hdr_swap(hdr);
}

void dat_hdr_encode(const dat_hdr_t* hdr, int len, std::uint8_t* image)
{
    // A copy is swapped so that the caller's header stays in host order.
    dat_hdr_t file_order = *hdr;
    dat_hdr_swap(&file_order);
    // Only the first len bytes of the image are written; with a short length, the fields from
    // offset 834 on are left out.
    dat_hdr_pack(&file_order, len, image);
}
