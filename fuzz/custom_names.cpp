// The custom names file custom_game_names.json: the input is the file's content, written into
// this process's scratch folder. Loading never throws; every name of an object file reaches the
// table; the file form of its members reads back the same and has the size the store's bound
// counts; and a save on top of the file either stores the name, keeping the other members, or
// leaves the file as it was.
#include "fuzz_support.hpp"

#include "json/indented_ascii.hpp"
#include "json/json.hpp"
#include "readers/custom_names.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_back(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = zs::fuzz::as_text(data, size);
  const auto folder = zs::fuzz::scratch_folder();
  const auto file = folder / "custom_game_names.json";
  std::error_code ignored;
  std::filesystem::remove(folder / "custom_game_names.json.bak", ignored);
  zs::fuzz::write_file(file, input);

  const std::optional<zs::Json> members = zs::load_custom_names(file);
  zs::GameNameTable table;
  zs::load_game_name_mapping(table, file);
  if (members) {
    ZS_FUZZ_CHECK(members->is_object());
    for (const auto& [key, value] : members->items()) {
      if (value.is_string()) ZS_FUZZ_CHECK(table.find(key) == value.get<std::string>());
    }
    ZS_FUZZ_CHECK(zs::Json::parse(zs::json::to_indented_ascii(*members)) == *members);
    // The size bound counts exactly what a save would write.
    ZS_FUZZ_CHECK(zs::custom_names_file_bytes(*members) == zs::json::to_indented_ascii(*members).size());
  }

  bool saved = false;
  try {
    saved = zs::save_custom_name("Fuzz Game.EXE", "Fuzzed", table, file);
  } catch (const zs::CustomNamesNotAnObject&) {
    ZS_FUZZ_CHECK(!members);
  }
  if (saved) {
    const auto after = zs::load_custom_names(file);
    ZS_FUZZ_CHECK(after && after->is_object());
    ZS_FUZZ_CHECK(zs::custom_names_file_bytes(*after) == read_back(file).size());
    const auto it = after->find("fuzz game.exe");
    ZS_FUZZ_CHECK(it != after->end() && *it == "Fuzzed");
    ZS_FUZZ_CHECK(table.find("fuzz game.exe") == std::string("Fuzzed"));
    if (members) {
      for (const auto& [key, value] : members->items()) {
        if (key == "fuzz game.exe") continue;
        const auto kept = after->find(key);
        ZS_FUZZ_CHECK(kept != after->end() && *kept == value);
      }
    }
  } else {
    ZS_FUZZ_CHECK(read_back(file) == input);
  }
  return 0;
}
