/*
 * Loads one TrueType face into HarfBuzz and turns the glyphs that were shown into the font objects
 * a PDF embeds. glyphs_for maps UTF-8 text to glyph ids and records each glyph with its first
 * character in used_; every later step reads only used_. write_objects must come after all text is
 * shown: it subsets the face to those glyphs and builds the glyph map, widths, descriptor and
 * ToUnicode map from them. The blob, face and font are held from load until destruction.
 */
#include "export/pdf_font.h"

#include <fmt/format.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <unicode/utf8.h>

#include <cmath>

namespace kestrino {
namespace {

// Each holder releases its HarfBuzz handle when it leaves scope, so every early return in subset
// and descriptor_entries frees what was made before it.
struct SubsetInput {
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  ~SubsetInput() { hb_subset_input_destroy(input); }
};

struct SubsetPlan {
  hb_subset_plan_t* plan = nullptr;
  ~SubsetPlan() { hb_subset_plan_destroy(plan); }
};

struct FaceHolder {
  hb_face_t* face = nullptr;
  ~FaceHolder() { hb_face_destroy(face); }
};

struct BlobHolder {
  hb_blob_t* blob = nullptr;
  ~BlobHolder() { hb_blob_destroy(blob); }
};

// Reads a big-endian signed 16-bit value, the byte order of TrueType tables.
int16_t read_int16(const char* data) {
  return static_cast<int16_t>((static_cast<uint8_t>(data[0]) << 8) | static_cast<uint8_t>(data[1]));
}

// A tag of six capital letters that names this subset, derived from its glyphs.
std::string subset_tag(const std::map<std::uint16_t, std::string>& used) {
  // Folds the glyph ids, in ascending order, into one 64-bit hash and writes it as six base-26
  // letters, so the same set of used glyphs always gives the same tag.
  std::uint64_t hash = 1469598103934665603ull;
  for (const auto& [glyph, c] : used) hash = (hash ^ glyph) * 1099511628211ull;
  std::string tag;
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  return tag;
}

}  // namespace

PdfFont::PdfFont(hb_blob_t* blob, hb_face_t* face, std::string resource_name)
    : blob_(blob),
      face_(face),
      font_(hb_font_create(face)),
      units_per_em_(hb_face_get_upem(face)),
      resource_name_(std::move(resource_name)) {}

PdfFont::~PdfFont() {
  hb_font_destroy(font_);
  hb_face_destroy(face_);
  hb_blob_destroy(blob_);
}

// The blob borrows `file` read-only without copying, which is why the file must outlive the font.
Result<std::unique_ptr<PdfFont>> PdfFont::load(std::string_view file, unsigned face_index, std::string resource_name) {
  hb_blob_t* blob =
      hb_blob_create(file.data(), static_cast<unsigned>(file.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  if (face_index >= hb_face_count(blob)) {
    hb_blob_destroy(blob);
    return Error{fmt::format("the font file has no face {}", face_index)};
  }
  hb_face_t* face = hb_face_create(blob, face_index);
  // CIDFontType2 with FontFile2 carries glyf outlines, so a face without a glyf table is refused;
  // the holder drops this extra table reference on every path.
  BlobHolder outlines{hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f'))};
  if (hb_face_get_glyph_count(face) == 0 || hb_blob_get_length(outlines.blob) == 0) {
    // The handles are not yet owned by a PdfFont here, so a failure releases them itself.
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return Error{fmt::format("face {} of the font file has no TrueType glyphs", face_index)};
  }
  return std::unique_ptr<PdfFont>(new PdfFont(blob, face, std::move(resource_name)));
}

std::vector<std::uint16_t> PdfFont::glyphs_for(std::string_view text) {
  std::vector<std::uint16_t> glyphs;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT advances `i` past one character; an ill-formed sequence gives a negative value,
    // shown as U+FFFD.
    U8_NEXT(data, i, length, c);
    if (c < 0) c = 0xFFFD;
    hb_codepoint_t glyph = 0;
    // Unmapped characters are skipped, as are glyph ids that do not fit the two bytes a glyph
    // takes in shown strings.
    if (!hb_font_get_nominal_glyph(font_, static_cast<hb_codepoint_t>(c), &glyph) || glyph > 0xFFFF) continue;
    glyphs.push_back(static_cast<std::uint16_t>(glyph));
    auto character = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    // emplace keeps an existing entry, so a glyph reached by several characters maps back to the
    // first one.
    used_.emplace(static_cast<std::uint16_t>(glyph), character);
  }
  return glyphs;
}

Result<std::string> PdfFont::subset(std::vector<std::uint16_t>& old_to_new) const {
  SubsetInput input;
  if (input.input == nullptr) return Error{"the font subsetter could not start"};
  hb_set_t* glyphs = hb_subset_input_glyph_set(input.input);
  for (const auto& entry : used_) hb_set_add(glyphs, entry.first);
  // Pages address glyphs directly, so shaping tables would only add glyphs nobody shows.
  hb_set_t* dropped = hb_subset_input_set(input.input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F')}) {
    hb_set_add(dropped, tag);
  }
  SubsetPlan plan{hb_subset_plan_create_or_fail(face_, input.input)};
  if (plan.plan == nullptr) return Error{"the font subset could not be planned"};
  const hb_map_t* mapping = hb_subset_plan_old_to_new_glyph_mapping(plan.plan);
  // The table is indexed by original glyph id up to the highest used one: used glyphs {3, 40} give
  // 41 entries, the unused ones left at glyph 0. With nothing used it still has one entry.
  old_to_new.assign(used_.empty() ? 1 : used_.rbegin()->first + 1u, 0);
  for (const auto& entry : used_) {
    hb_codepoint_t mapped = hb_map_get(mapping, entry.first);
    if (mapped == HB_MAP_VALUE_INVALID || mapped > 0xFFFF) return Error{"the font subset lost a glyph"};
    old_to_new[entry.first] = static_cast<std::uint16_t>(mapped);
  }
  // The mapping is read from the plan before execution; the subset face is then serialized into
  // one blob and copied out.
  FaceHolder subset{hb_subset_plan_execute_or_fail(plan.plan)};
  if (subset.face == nullptr) return Error{"the font could not be subset"};
  BlobHolder blob{hb_face_reference_blob(subset.face)};
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob.blob, &length);
  if (length == 0) return Error{"the font subset is empty"};
  return std::string(data, length);
}

std::string PdfFont::base_font_name() const {
  char name[128];
  unsigned length = sizeof name;
  // `length` goes in as the buffer size and comes back as the bytes written.
  hb_ot_name_get_utf8(face_, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &length, name);
  std::string clean;
  for (unsigned i = 0; i < length; ++i) {
    char c = name[i];
    // Only letters, digits and hyphens are kept, so the name stays a plain PDF name; an empty
    // result falls back to "Font".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') clean += c;
  }
  return subset_tag(used_) + "+" + (clean.empty() ? std::string("Font") : clean);
}

std::string PdfFont::descriptor_entries() const {
  // Font units are scaled to the PDF's 1000 per em: with 2048 units per em, 1229 becomes 600.
  auto scaled = [this](double units) { return static_cast<long>(std::lround(units * 1000.0 / units_per_em_)); };
  hb_position_t ascent = 0, descent = 0, cap_height = 0;
  hb_ot_metrics_get_position(font_, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascent);
  hb_ot_metrics_get_position(font_, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descent);
  // A face without a cap-height metric uses its ascender instead.
  if (!hb_ot_metrics_get_position(font_, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap_height)) cap_height = ascent;
  BlobHolder head{hb_face_reference_table(face_, HB_TAG('h', 'e', 'a', 'd'))};
  unsigned length = 0;
  const char* data = hb_blob_get_data(head.blob, &length);
  int16_t box[4] = {0, static_cast<int16_t>(descent), static_cast<int16_t>(units_per_em_),
                    static_cast<int16_t>(ascent)};
  // The head table holds xMin, yMin, xMax and yMax at byte 36; when it is too short, a box from
  // the descender to the ascender and one em wide stands in.
  if (length >= 44) {
    for (int i = 0; i < 4; ++i) box[i] = read_int16(data + 36 + 2 * i);
  }
  return fmt::format("/Flags 4 /FontBBox [{} {} {} {}] /ItalicAngle 0 /Ascent {} /Descent {} /CapHeight {} /StemV 80",
                     scaled(box[0]), scaled(box[1]), scaled(box[2]), scaled(box[3]), scaled(ascent), scaled(descent),
                     scaled(cap_height));
}

std::string PdfFont::widths() const {
  std::string out = "[";
  for (const auto& entry : used_) {
    double advance = hb_font_get_glyph_h_advance(font_, entry.first);
    // Each entry is written as "id [width]", one glyph per array, in ascending id order.
    out += fmt::format(" {} [{}]", entry.first, std::lround(advance * 1000.0 / units_per_em_));
  }
  return out + " ]";
}

std::string PdfFont::to_unicode_cmap() const {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  auto entry = used_.begin();
  while (entry != used_.end()) {
    std::string block;
    int count = 0;
    // Mappings go out in bfchar blocks of at most 100, the most one block may hold: 250 glyphs
    // give blocks of 100, 100 and 50.
    for (; entry != used_.end() && count < 100; ++entry, ++count) {
      block += fmt::format("<{:04X}> <{}>\n", entry->first, hex_bytes(utf16be(entry->second)));
    }
    out += fmt::format("{} beginbfchar\n{}endbfchar\n", count, block);
  }
  return out + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

std::string PdfFont::cid_to_gid_map(const std::vector<std::uint16_t>& old_to_new) const {
  std::string map;
  map.reserve(old_to_new.size() * 2);
  for (std::uint16_t glyph : old_to_new) {
    // Two bytes per CID, high byte first, in CID order.
    map += static_cast<char>(glyph >> 8);
    map += static_cast<char>(glyph & 0xFF);
  }
  return map;
}

Result<int> PdfFont::write_objects(PdfObjects& objects) const {
  // Shown strings carry the font's own glyph ids as CIDs; the subset renumbers its glyphs, and the
  // CIDToGIDMap leads each CID to its glyph in the subset.
  std::vector<std::uint16_t> old_to_new;
  auto file = subset(old_to_new);
  if (!file) return file.error();
  // Streams are added first so that the descriptor, CID font and Type0 font can refer to their
  // object numbers; /Length1 is the font file's size before compression.
  auto file_object = objects.add_stream(fmt::format("/Length1 {}", file->size()), *file);
  if (!file_object) return file_object.error();
  auto gid_map = objects.add_stream("", cid_to_gid_map(old_to_new));
  if (!gid_map) return gid_map.error();
  auto to_unicode = objects.add_stream("", to_unicode_cmap());
  if (!to_unicode) return to_unicode.error();

  std::string name = base_font_name();
  int descriptor = objects.add(fmt::format("<< /Type /FontDescriptor /FontName /{} {} /FontFile2 {} 0 R >>", name,
                                           descriptor_entries(), *file_object));
  int cid_font =
      objects.add(fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} "
                              "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                              "/FontDescriptor {} 0 R /DW 1000 /W {} /CIDToGIDMap {} 0 R >>",
                              name, descriptor, widths(), *gid_map));
  return objects.add(
      fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H /DescendantFonts [{} 0 R] "
                  "/ToUnicode {} 0 R >>",
                  name, cid_font, *to_unicode));
}

}  // namespace kestrino
