/*
 * Serves the embedded front-end files from a table of Brotli-compressed entries. A request path
 * loses its query, fragment and one trailing slash. It is then percent-decoded, defaulted to
 * index.html and turned into a "/"-rooted key. serve_asset tries that key, then the key with
 * ".html", then with "/index.html", then the root "/index.html". It decompresses the first hit and
 * picks a content type from its extension.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <stdexcept>
#include <vector>

#include "log.h"

namespace kestrino {
namespace {

// Returns -1 for any non-hex character, which makes percent_decode keep the "%" literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the "%": "%4" at the end of the text is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%2F" decodes to "/". Decoding happens before the path is split, so it then
        // acts as a separator.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view strip_query_and_fragment(std::string_view path) {
  auto cut = path.find_first_of("?#");
  return cut == std::string_view::npos ? path : path.substr(0, cut);
}

// The path as it is requested, before the key is built: decoded, "" for "index.html", no
// leading "/".
std::string requested_path(std::string_view request_path) {
  std::string_view path = strip_query_and_fragment(request_path);
  // Only one trailing slash is removed; "a//" keeps "a/".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // "" and "/" both end up here: "/" loses its trailing slash first and decodes to empty.
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// Joins the path's components under the root, so "a\\b", "a//b" and "/a/b" give "/a/b".
std::string key_from_components(std::string_view path) {
  std::string key = "/";
  std::size_t start = 0;
  // The "<=" lets the last component after the final separator be read. Empty names from doubled
  // or leading separators are skipped, so "a//b" gives "/a/b/" before the trim.
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    auto name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!name.empty()) {
      key.append(name);
      key.push_back('/');
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Drops the trailing "/" from the loop, but keeps the bare root "/".
  if (key.size() > 1) key.pop_back();
  return key;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  // A linear scan; when keys repeat, the first entry wins.
  for (const auto& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::string asset_key(std::string_view request_path) { return key_from_components(requested_path(request_path)); }

std::string content_type_for(std::string_view key) {
  auto ends_with = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js") || ends_with(".mjs")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

std::string decompress_asset(const AssetEntry& entry) {
  // The output is sized to the recorded uncompressed size. decoded_size goes in as the buffer's
  // capacity and comes back as the bytes actually written.
  std::string out(entry.size, '\0');
  std::size_t decoded_size = out.size();
  auto status = BrotliDecoderDecompress(entry.compressed_size, entry.data, &decoded_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // A short output counts as corrupt too, and so does a failed decode, so a truncated entry is
  // never served.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size) {
    throw std::runtime_error("embedded asset " + std::string(entry.key) + " is corrupt");
  }
  return out;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = requested_path(request_path);
  const AssetEntry* entry = table.find(key_from_components(path));
  if (entry == nullptr) {
    // For example, "docs" tries "/docs", "/docs.html", "/docs/index.html" and finally
    // "/index.html".
    log::debug(log::kShell, "Asset `{}` not found; fallback to {}.html", path, path);
    entry = table.find(key_from_components(path + ".html"));
  }
  if (entry == nullptr) {
    log::debug(log::kShell, "Asset `{}` not found; fallback to {}/index.html", path, path);
    entry = table.find(key_from_components(path + "/index.html"));
  }
  if (entry == nullptr) {
    log::debug(log::kShell, "Asset `{}` not found; fallback to index.html", path);
    entry = table.find("/index.html");
  }
  // Only a table without "/index.html" reaches this point, and it answers an empty HTML body.
  if (entry == nullptr) return {"", "text/html"};
  return {decompress_asset(*entry), content_type_for(entry->key)};
}

}  // namespace kestrino
