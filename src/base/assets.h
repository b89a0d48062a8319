#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrino {

// One file of the page's build output, Brotli-compressed into the executable.
struct AssetEntry {
  std::string_view key;  // URL path, always beginning with "/"
  const std::uint8_t* data;
  std::size_t compressed_size;
  std::size_t size;
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

struct AssetResponse {
  std::string body;
  std::string content_type;
};

// The table key of a request path: no query or fragment, one trailing "/" removed,
// percent-decoded, "" standing for "index.html", then rebuilt from its components.
std::string asset_key(std::string_view request_path);

// Answers a request of the web view. A path outside the table falls back to "<path>.html",
// "<path>/index.html" and finally "index.html", so every route of the page gets the page shell.
AssetResponse serve_asset(const AssetTable& table, std::string_view request_path);

std::string decompress_asset(const AssetEntry& entry);
std::string content_type_for(std::string_view key);

}  // namespace kestrino
