/*
 * Checks how RTSS shared memory is turned into frame results and process lists, from raw bytes up
 * to the reader. MemoryBuilder lays out a header and entry array as bytes, which go to the parsing
 * functions directly or to RTSSReader through FakeMemory's opener. The reader first maps 36 bytes
 * for the header, then maps again at the size the header implies. FakeMemory records the size of
 * each mapping request, so the tests can assert when the reader maps, keeps or drops its view. The
 * last test repeats the main path over a real POSIX shared-memory object.
 */
#include "readers/rtss_reader.hpp"

#include "common/source_status.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zs {
namespace {

using rtss::AppEntry;
using rtss::FrameResult;
using rtss::FpsResult;

// ---- fixtures: RTSS memory built field by field ----------------------------------------------

struct Entry {
  std::uint32_t pid = 0;
  std::string name;  // raw bytes of szName; 260 bytes leave no room for a NUL
  std::uint32_t time1 = 0;
  std::uint32_t frames = 0;
  std::uint32_t frame_time = 0;
};

// Writes the lowest byte first, whatever the host's byte order: 700 (0x2BC) becomes BC 02 00 00.
// The caller must make sure that four bytes exist at the offset.
void put_u32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

// The defaults describe a well-formed object. Tests change single fields to make a header that
// disagrees with the data behind it.
struct MemoryBuilder {
  std::uint32_t signature = rtss::SIGNATURE;
  std::uint32_t entry_size = 700;  // RTSS's entries are longer than the 604 bytes read
  std::uint32_t offset = 64;
  std::optional<std::uint32_t> count;  // dwAppArrSize; the number of entries unless given
  std::size_t extra = 0;               // bytes after the array
  std::vector<Entry> entries;

  std::vector<std::byte> build() const {
    // A given count changes the header and the buffer size but adds no entries; the slots beyond
    // the entries stay zero.
    const std::uint32_t n = count.value_or(static_cast<std::uint32_t>(entries.size()));
    std::size_t size = std::max<std::size_t>(rtss::HEADER_SIZE, offset);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Every entry gets at least 604 bytes even when the stride is shorter, so the writes below
      // stay inside the buffer. With offset 64, stride 600 and two entries, the last one ends at
      // 64 + 600 + 604 = 1268, past the array's nominal end at 1264.
      size = std::max<std::size_t>(size, offset + i * entry_size + std::max<std::size_t>(entry_size, 604));
    }
    // Covers the whole array the header claims, so a test that wants an object too small for its
    // header has to shrink the result itself.
    size = std::max<std::size_t>(size, std::size_t{offset} + std::size_t{n} * entry_size) + extra;
    std::vector<std::byte> bytes(size);
    put_u32(bytes, 0, signature);
    put_u32(bytes, 4, 0x00020014);
    put_u32(bytes, 8, entry_size);
    put_u32(bytes, 12, offset);
    put_u32(bytes, 16, n);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const std::size_t at = offset + i * entry_size;
      put_u32(bytes, at, e.pid);
      // The copy stops at 260 bytes so that a long name cannot run into the fields after it. The
      // buffer starts zeroed, so a shorter name is followed by a NUL.
      std::memcpy(bytes.data() + at + 4, e.name.data(), std::min<std::size_t>(e.name.size(), 260));
      put_u32(bytes, at + 272, e.time1);
      put_u32(bytes, at + 276, e.frames);
      put_u32(bytes, at + 280, e.frame_time);
    }
    return bytes;
  }
};

// The span borrows the vector's storage, so the vector must outlive it and must not reallocate
// while it is in use.
std::span<const std::byte> span_of(const std::vector<std::byte>& v) { return {v.data(), v.size()}; }

// A named object that tests fill in; views copy nothing and see later changes.
struct FakeMemory {
  // Shared with the views, so the buffer lives as long as the last view. Tests assign to the
  // vector itself, not to the pointer; otherwise existing views would keep showing the old buffer.
  std::shared_ptr<std::vector<std::byte>> bytes = std::make_shared<std::vector<std::byte>>();
  bool exists = true;
  int fail_on_call = 0;  // 1-based call that throws a system_error; 0: none
  // One element per call of the opener, including calls that throw.
  std::vector<std::size_t> mapped_sizes;

  class View : public platform::SharedMemoryView {
   public:
    View(std::shared_ptr<std::vector<std::byte>> b, std::size_t n) : bytes_(std::move(b)), size_(n) {}
    // The data pointer is fetched on each call, so a view stays usable after a test assigns a new
    // buffer that reallocates. The length stays as requested at mapping, so the vector must not
    // shrink below it while the view is read.
    std::span<const std::byte> bytes() const noexcept override { return {bytes_->data(), size_}; }

   private:
    std::shared_ptr<std::vector<std::byte>> bytes_;
    std::size_t size_;
  };

  // The returned function keeps a pointer to this FakeMemory, which must therefore outlive the
  // reader. That is why the tests declare the memory before the reader.
  RTSSReader::Opener opener() {
    return [this](std::string_view name, std::size_t size) -> std::unique_ptr<platform::SharedMemoryView> {
      EXPECT_EQ(name, "RTSSSharedMemoryV2");
      mapped_sizes.push_back(size);
      // The size was recorded just above, so the count includes the current call. The comparison
      // is for equality: one call fails and the next one goes through.
      if (static_cast<int>(mapped_sizes.size()) == fail_on_call) {
        throw std::system_error(std::make_error_code(std::errc::permission_denied), "OpenFileMappingW");
      }
      if (!exists) {
        throw platform::SharedMemoryNotFound(std::make_error_code(std::errc::no_such_file_or_directory),
                                             "shm_open");
      }
      // Asking for more than the object holds fails like a refused mapping, which lets tests
      // exercise headers that promise too much.
      if (size > bytes->size()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "mmap");
      }
      return std::make_unique<View>(bytes, size);
    };
  }
};

// One default-built table shared by the tests. It is const, so a test that needs custom names
// builds its own.
const GameNameTable& builtin_table() {
  static const GameNameTable table;
  return table;
}

FrameResult frame(std::uint32_t frame_time, std::uint32_t last_time, std::string name, std::string id,
                  std::uint32_t pid) {
  return FrameResult{frame_time, last_time, std::move(name), std::move(id), pid};
}

// ---- layout --------------------------------------------------------------------------------

TEST(rtss_layout, header_fields_and_signature_bytes) {
  MemoryBuilder b;
  b.entries = {{1, "a.exe"}, {2, "b.exe"}};
  const auto bytes = b.build();
  // The signature reads S, S, T, R in memory order.
  EXPECT_EQ(std::memcmp(bytes.data(), "SSTR", 4), 0);
  const auto header = rtss::parse_header(span_of(bytes));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->signature, 1381258067u);
  EXPECT_EQ(header->app_entry_size, 700u);
  EXPECT_EQ(header->app_arr_offset, 64u);
  EXPECT_EQ(header->app_arr_size, 2u);
  EXPECT_EQ(rtss::app_array_bytes(*header), 64u + 2u * 700u);

  // 36 bytes is the smallest header accepted; one byte fewer gives no header.
  EXPECT_FALSE(rtss::parse_header(span_of(bytes).first(35)));
  EXPECT_TRUE(rtss::parse_header(span_of(bytes).first(36)));
}

TEST(rtss_layout, array_size_in_64_bits) {
  struct Case {
    std::uint32_t offset, count, size;
    std::uint64_t bytes;
  };
  // The result is offset + count x size in 64 bits. In the last case 0x10000 x 0x10000 is 2^32,
  // which would wrap to 0 in 32 bits; with the offset added it is 0x1FFFFFFFF. Even the largest
  // values of all three fields still fit.
  const Case cases[] = {
      {36, 0, 604, 36},
      {36, 1, 604, 640},
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFE00000001ull},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFF00000000ull},
      {0xFFFFFFFFu, 0x10000u, 0x10000u, 0x1FFFFFFFFull},
  };
  for (const auto& c : cases) {
    rtss::Header h;
    h.app_arr_offset = c.offset;
    h.app_arr_size = c.count;
    h.app_entry_size = c.size;
    EXPECT_EQ(rtss::app_array_bytes(h), c.bytes);
  }
}

// The last entry needs its 604 bytes, not its full stride: three entries at stride 700 from offset
// 36 need 36 + 1400 + 604 = 2040 bytes. With more than one entry a stride below 604 is refused
// even if the memory suffices: at stride 600 two entries would need 1240 of the 1244 bytes given.
// A single entry may have a short stride, and with no entries the offset does not matter.
TEST(rtss_layout, entries_must_fit_in_the_view) {
  struct Case {
    const char* what;
    std::uint32_t offset, count, size;
    std::size_t memory;
    std::optional<std::size_t> entries;  // none: the read fails
  };
  const Case cases[] = {
      {"no entries", 36, 0, 604, 36, 0},
      {"no entries, offset past the end", 4000, 0, 604, 36, 0},
      {"entries of exactly 604 bytes", 36, 3, 604, 36 + 3 * 604, 3},
      {"longer entries, only 604 bytes of the last needed", 36, 3, 700, 36 + 2 * 700 + 604, 3},
      {"last entry one byte short", 36, 3, 604, 36 + 3 * 604 - 1, std::nullopt},
      {"offset past the end", 0xFFFFFFF0u, 1, 604, 4096, std::nullopt},
      {"count times size beyond 64-bit-safe sizes", 36, 0xFFFFFFFFu, 0xFFFFFFFFu, 4096, std::nullopt},
      {"huge count", 36, 0xFFFFFFFFu, 604, 4096, std::nullopt},
      {"stride below 604", 36, 2, 600, 36 + 2 * 604, std::nullopt},
      {"stride 0 with many entries", 36, 0xFFFFFFFFu, 0, 4096, std::nullopt},
      {"single short entry that fits a larger view", 36, 1, 100, 36 + 604, 1},
      {"single short entry at the end of its array", 36, 1, 100, 36 + 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rtss::Header h;
    h.signature = rtss::SIGNATURE;
    h.app_arr_offset = c.offset;
    h.app_arr_size = c.count;
    h.app_entry_size = c.size;
    const std::vector<std::byte> memory(c.memory);
    const auto entries = rtss::parse_app_entries(span_of(memory), h);
    // Stops the test on a mismatch, because the size check below reads both optionals.
    ASSERT_EQ(entries.has_value(), c.entries.has_value());
    if (entries) {
      // The memory is all zeros, so the entries counted here have process id 0: parsing keeps free
      // slots and leaves skipping them to later steps.
      EXPECT_EQ(entries->size(), *c.entries);
    }
  }
}

TEST(rtss_layout, entry_fields_and_name_bytes) {
  MemoryBuilder b;
  b.entry_size = 604;
  b.offset = 36;
  // The explicit length 13 keeps the bytes after the NUL (8 + 1 + 4); a plain literal would end at
  // the NUL and not show that the rest is cut off.
  b.entries = {
      {11, std::string("game.exe\0junk", 13), 5, 100, 16667},
      {12, std::string(260, 'x'), 6, 200, 8000},  // no NUL: all 260 bytes
      {0, "", 0, 0, 0},
  };
  const auto bytes = b.build();
  const auto entries = rtss::parse_app_entries(span_of(bytes), *rtss::parse_header(span_of(bytes)));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].process_id, 11u);
  EXPECT_EQ((*entries)[0].name, "game.exe");
  EXPECT_EQ((*entries)[0].time1, 5u);
  EXPECT_EQ((*entries)[0].frames, 100u);
  EXPECT_EQ((*entries)[0].frame_time, 16667u);
  EXPECT_EQ((*entries)[1].name, std::string(260, 'x'));
  EXPECT_EQ((*entries)[2].process_id, 0u);
  EXPECT_EQ((*entries)[2].name, "");
}

// ---- names ---------------------------------------------------------------------------------

TEST(rtss_names, game_id_and_display_name) {
  struct Case {
    std::string raw;
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {"C:\\Games\\Cyberpunk 2077\\bin\\x64\\Cyberpunk2077.exe", "cyberpunk2077", "Cyberpunk 2077"},
      {"VALORANT-Win64-Shipping.exe", "valorant", "Valorant"},
      {"FortniteClient-Win64-Shipping.exe", "fortniteclient", "FortniteClient"},
      {"fortniteclient-win64-shipping.exe", "fortniteclient-win64-shipping", "Fortnite"},
      {"bg3_dx11.exe", "bg3_dx11", "Baldur's Gate 3"},
      {"Game.EXE", "game", "Game"},
      {"Game-Shipping.exe", "game", "Game"},
      {"Game-SHIPPING.exe", "game-shipping", "Game-SHIPPING"},  // removal respects case
      {"A-Shipping-Shipping.exe", "a", "A"},
      {"game.exe.bak", "game.exe.bak", "game.exe.bak"},
      {"League of Legends.exe", "league of legends", "League of Legends"},
      {"  /opt/games/Terraria.Exe \t\n", "terraria", "Terraria"},
      {"C:Minecraft.exe", "minecraft", "Minecraft"},
      {"D:/mixed\\sep/eldenring.exe", "eldenring", "Elden Ring"},
      {"\xE3\x80\x80" "cs2.exe\xE3\x80\x80", "cs2", "Counter-Strike 2"},    // U+3000 is white space
      {"cs\xFF" "2.e\xC3" "xe", "cs2", "Counter-Strike 2"},                  // invalid bytes dropped
      {"\xC3\x89LDEN.exe", "\xC3\xA9lden", "\xC3\x89LDEN"},                  // Unicode lower case
      {"", "", ""},
      {"C:\\Games\\", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto names = rtss::form_game_names(c.raw, builtin_table());
    EXPECT_EQ(names.game_id, c.id);
    EXPECT_EQ(names.game_name, c.name);
  }
}

TEST(rtss_names, custom_names_in_the_table_are_found) {
  GameNameTable table;
  Json custom = Json::object();
  custom["cs2"] = "Mine";
  custom["mygame.exe"] = "Not Found";
  table.merge(custom);
  // The merged name wins over the built-in "Counter-Strike 2".
  EXPECT_EQ(rtss::form_game_names("cs2.exe", table).game_name, "Mine");
  // Lookups are by the stem, so a key saved with ".exe" is never reached.
  EXPECT_EQ(rtss::form_game_names("MyGame.exe", table).game_name, "MyGame");
}

// ---- results -------------------------------------------------------------------------------

TEST(rtss_results, choosing_the_most_recent_application) {
  struct Case {
    const char* what;
    std::vector<AppEntry> entries;
    FpsResult expected;
  };
  const Case cases[] = {
      {"no entries", {}, rtss::ZeroResult{}},
      {"only free slots", {{0, "a.exe", 9, 1, 100}}, rtss::ZeroResult{}},
      {"greatest time wins",
       {{1, "a.exe", 5, 1, 100}, {2, "cs2.exe", 9, 1, 200}, {3, "c.exe", 7, 1, 300}},
       frame(200, 9, "Counter-Strike 2", "cs2", 2)},
      {"tie: the earlier entry", {{1, "a.exe", 9, 1, 100}, {2, "b.exe", 9, 1, 200}},
       frame(100, 9, "a", "a", 1)},
      {"a free slot with a later time is not used", {{1, "a.exe", 5, 1, 100}, {0, "b.exe", 9, 1, 200}},
       frame(100, 5, "a", "a", 1)},
      {"time 0 is never chosen", {{1, "a.exe", 0, 1, 100}}, rtss::ZeroResult{}},
      {"most recent without frame time, older with one",
       {{1, "a.exe", 5, 1, 100}, {2, "b.exe", 9, 1, 0}}, rtss::ZeroResult{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rtss::choose_fps(c.entries, builtin_table()), c.expected);
  }
}

// The rate is 1000000 / frame time in microseconds, rounded down: 16667 gives 59 and 16666 gives
// 60. Free slots and entries with frame time 0 are skipped. The list keeps the array's order, not
// the order of the times, which here run 500, 100, 700.
TEST(rtss_results, listing_every_application_with_a_frame_time) {
  const std::vector<AppEntry> entries = {
      {10, "Cyberpunk2077.exe", 500, 1234, 16667},  // just over 1/60 s: 59
      {0, "free.exe", 900, 1, 1000},
      {11, "idle.exe", 800, 5, 0},
      {12, "fast.exe", 100, 0xFFFFFFFFu, 1},
      {13, "sixty.exe", 700, 60, 16666},
  };
  const auto list = rtss::list_processes(entries, builtin_table());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].process_id, 10);
  EXPECT_EQ(list[0].name, "Cyberpunk 2077");
  EXPECT_EQ(list[0].fps, 59);
  EXPECT_EQ(list[0].time, 500);
  EXPECT_EQ(list[0].total_frames, 1234);
  EXPECT_EQ(list[1].name, "fast");
  EXPECT_EQ(list[1].fps, 1000000);
  EXPECT_EQ(list[1].total_frames, 2147483647);  // held at the record's largest value
  EXPECT_EQ(list[2].name, "sixty");
  EXPECT_EQ(list[2].fps, 60);
}

TEST(rtss_results, records_carry_exactly_their_fields) {
  // The results are compared as text, so the order of the keys counts too. The empty, zero and
  // failure results differ in which keys they carry, not just in their values.
  const std::pair<FpsResult, std::string> cases[] = {
      {rtss::EmptyResult{}, R"({"fps":0,"game_name":""})"},
      {rtss::ZeroResult{}, R"({"frame_time":0,"last_time":0,"game_name":"","game_id":"","process_id":0})"},
      {rtss::FailureResult{}, R"({"fps":0,"game_name":"","game_id":"","process_id":0})"},
      {frame(16667, 42, "Valorant", "valorant", 7),
       R"({"frame_time":16667,"last_time":42,"game_name":"Valorant","game_id":"valorant","process_id":7})"},
  };
  for (const auto& [result, wire] : cases) EXPECT_EQ(json::to_wire(rtss::to_json(result)), wire);
}

// ---- the reader over a fake object ---------------------------------------------------------

MemoryBuilder two_games() {
  MemoryBuilder b;
  b.entries = {{100, "C:\\Games\\cs2.exe", 10, 500, 5000}, {200, "VALORANT-Win64-Shipping.exe", 20, 900, 4000}};
  return b;
}

TEST(rtss_reader, without_rtss_everything_is_empty_and_silent) {
  FakeMemory memory;
  memory.exists = false;
  RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
  ::testing::internal::CaptureStdout();
  // A missing object is an ordinary state, so connecting returns false without printing anything.
  EXPECT_FALSE(reader.connect());
  EXPECT_EQ(reader.read_fps(), FpsResult(rtss::EmptyResult{}));
  EXPECT_TRUE(reader.read_all_processes().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(reader.is_connected());
  EXPECT_EQ(memory.mapped_sizes.size(), 3u);  // each read tried again
}

TEST(rtss_reader, other_open_failures_are_reported) {
  FakeMemory memory;
  memory.fail_on_call = 1;
  RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(reader.connect());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Compares just the start, because system_error appends the error code's own text to the
  // message.
  EXPECT_TRUE(out.starts_with("Error connecting to RTSS: OpenFileMappingW")) << out;
  EXPECT_FALSE(reader.is_connected());
}

TEST(rtss_reader, its_line_on_the_board_of_sources) {
  struct Case {
    const char* what;
    std::function<void(FakeMemory&)> arrange;
    SourceState expected;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"not running", [](FakeMemory& m) { m.exists = false; }, SourceState::absent,
       "shared memory RTSSSharedMemoryV2 not found"},
      {"two games", [](FakeMemory& m) { *m.bytes = two_games().build(); }, SourceState::ok, "2 applications"},
      {"still filling in",
       [](FakeMemory& m) {
         MemoryBuilder b = two_games();
         b.signature = 0x52545354;
         *m.bytes = b.build();
       },
       SourceState::absent, "shared memory found, no RTSS signature in it yet"},
      {"not mappable",
       [](FakeMemory& m) {
         *m.bytes = two_games().build();
         // Fails the first mapping, the one for the header. The next case gets past that step and
         // fails on the second.
         m.fail_on_call = 1;
       },
       SourceState::failed, "cannot map RTSSSharedMemoryV2: OpenFileMappingW: Permission denied"},
      {"array beyond the object",
       [](FakeMemory& m) {
         MemoryBuilder b = two_games();
         *m.bytes = b.build();
         // 100 bytes are enough for the 36-byte header but not for the 64 + 2 x 700 = 1464 bytes
         // it announces, so the opener refuses the second mapping.
         m.bytes->resize(100);
       },
       SourceState::failed, "shared memory unreadable: mmap: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMemory memory;
    c.arrange(memory);
    SourceBoard board([] { return std::int64_t{4}; });
    RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
    reader.set_reporter(SourceReporter(board, "rtss"));
    ::testing::internal::CaptureStdout();
    reader.read_all_processes();
    ::testing::internal::GetCapturedStdout();
    // Index 1 is the line for RTSS, and the final 4 is the time from the board's fixed clock.
    EXPECT_EQ(board.list()[1], (SourceStatus{"rtss", c.expected, c.detail, 4}));
  }
}

TEST(rtss_reader, construction_maps_nothing) {
  FakeMemory memory;
  RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
  EXPECT_FALSE(reader.is_connected());
  EXPECT_TRUE(memory.mapped_sizes.empty());
}

TEST(rtss_reader, wrong_signature_keeps_the_view) {
  FakeMemory memory;
  MemoryBuilder b = two_games();
  // One more than the real signature, so just the lowest byte differs.
  b.signature = 0x52545354;
  *memory.bytes = b.build();
  RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
  EXPECT_EQ(reader.read_fps(), FpsResult(rtss::EmptyResult{}));
  EXPECT_TRUE(reader.read_all_processes().empty());
  EXPECT_TRUE(reader.is_connected());
  // Both reads used the same 36-byte view. The array was not mapped, because the signature did not
  // match.
  EXPECT_EQ(memory.mapped_sizes, std::vector<std::size_t>{36});

  // The signature is checked again on every read.
  b.signature = rtss::SIGNATURE;
  *memory.bytes = b.build();
  EXPECT_EQ(reader.read_fps(), FpsResult(frame(4000, 20, "Valorant", "valorant", 200)));
}

TEST(rtss_reader, view_grows_to_the_array_once) {
  FakeMemory memory;
  MemoryBuilder b = two_games();
  *memory.bytes = b.build();
  RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
  ASSERT_TRUE(reader.connect());
  EXPECT_EQ(reader.view_size(), 36u);
  EXPECT_EQ(reader.read_fps(), FpsResult(frame(4000, 20, "Valorant", "valorant", 200)));
  const std::size_t needed = 64 + 2 * 700;
  EXPECT_EQ(reader.view_size(), needed);
  const auto list = reader.read_all_processes();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Counter-Strike 2");
  EXPECT_EQ(list[0].fps, 200);
  EXPECT_EQ(list[1].name, "Valorant");
  EXPECT_EQ(list[1].fps, 250);
  // The second read found the view large enough and mapped nothing.
  EXPECT_EQ(memory.mapped_sizes, (std::vector<std::size_t>{36, needed}));

  // A larger array later: one more remap, to its new size.
  b.entries.push_back({300, "bg3.exe", 30, 1, 10000});
  *memory.bytes = b.build();
  // The old view of 1464 bytes still reaches the new header, which is how the reader learns that
  // it now needs 64 + 3 x 700 = 2164 bytes. The added entry has the latest time, 30, and is
  // chosen.
  EXPECT_EQ(reader.read_fps(), FpsResult(frame(10000, 30, "Baldur's Gate 3", "bg3", 300)));
  EXPECT_EQ(memory.mapped_sizes, (std::vector<std::size_t>{36, needed, 64 + 3 * 700}));
}

TEST(rtss_reader, short_entries_fail_the_read_and_drop_the_view) {
  FakeMemory memory;
  MemoryBuilder b = two_games();
  b.entry_size = 600;
  *memory.bytes = b.build();
  // build() made 1268 bytes so that the last entry fits; this cuts it to 1264. The mapping
  // succeeds, and the read fails on the entries themselves.
  memory.bytes->resize(64 + 2 * 600);  // the array ends where its header says
  RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
  EXPECT_EQ(reader.read_fps(), FpsResult(rtss::FailureResult{}));
  EXPECT_FALSE(reader.is_connected());
  EXPECT_TRUE(reader.read_all_processes().empty());
  EXPECT_FALSE(reader.is_connected());
  // Each read started again from the header.
  EXPECT_EQ(memory.mapped_sizes, (std::vector<std::size_t>{36, 64 + 2 * 600, 36, 64 + 2 * 600}));
}

TEST(rtss_reader, entry_count_zero_gives_the_zero_result) {
  FakeMemory memory;
  MemoryBuilder b;
  *memory.bytes = b.build();
  RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
  // A valid header with no entries gives the zero result, unlike a missing object or a wrong
  // signature, which give the empty one.
  EXPECT_EQ(reader.read_fps(), FpsResult(rtss::ZeroResult{}));
  EXPECT_TRUE(reader.read_all_processes().empty());
  EXPECT_TRUE(reader.is_connected());
}

// A failure while connecting looks like RTSS being absent, whereas one while growing the view is a
// failed read. Both leave the reader disconnected, so the next read starts from the header with a
// later call number and succeeds.
TEST(rtss_reader, a_failure_on_any_mapping_is_absorbed_then_recovered) {
  const FpsResult good = frame(4000, 20, "Valorant", "valorant", 200);
  struct Case {
    int fail_on_call;
    FpsResult first;  // the read during which mapping call n fails
  };
  const Case cases[] = {
      {1, rtss::EmptyResult{}},    // connecting
      {2, rtss::FailureResult{}},  // growing the view
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_on_call);
    FakeMemory memory;
    *memory.bytes = two_games().build();
    memory.fail_on_call = c.fail_on_call;
    RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(reader.read_fps(), c.first);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reader.is_connected());
    EXPECT_EQ(reader.read_fps(), good);
    EXPECT_TRUE(reader.is_connected());
  }
}

TEST(rtss_reader, object_smaller_than_its_header_says) {
  FakeMemory memory;
  MemoryBuilder b = two_games();
  b.count = 1000;  // the array would reach far past the object
  *memory.bytes = b.build();
  // The header now asks for 64 + 1000 x 700 = 700064 bytes of an object that has 1464.
  memory.bytes->resize(64 + 2 * 700);
  RTSSReader reader("RTSSSharedMemoryV2", memory.opener(), builtin_table());
  EXPECT_EQ(reader.read_fps(), FpsResult(rtss::FailureResult{}));
  EXPECT_FALSE(reader.is_connected());
}

// ---- the reader over a real POSIX shared-memory object ------------------------------------

// Creates "/<name>" holding `bytes`; unlinks it when it goes.
class PosixSharedMemory {
 public:
  PosixSharedMemory(std::string name, const std::vector<std::byte>& bytes) : name_("/" + std::move(name)) {
    // O_EXCL makes an existing object of that name an error instead of overwriting it.
    const int fd = ::shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "shm_open");
    created_ = true;
    write(fd, bytes);
    ::close(fd);
  }
  ~PosixSharedMemory() {
    // Unlinking removes the name; a mapping that is still open stays valid until it is unmapped.
    if (created_) ::shm_unlink(name_.c_str());
  }
  // Opens the existing object without O_CREAT and rewrites it in place, so a reader that has it
  // mapped sees the new header. Replace it with something at least as large: touching mapped pages
  // beyond a shrunken object's end raises SIGBUS.
  void replace(const std::vector<std::byte>& bytes) {
    const int fd = ::shm_open(name_.c_str(), O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    write(fd, bytes);
    ::close(fd);
  }

 private:
  // The ASSERT macros need a void function and return from this one alone, so the callers still go
  // on to close the descriptor.
  static void write(int fd, const std::vector<std::byte>& bytes) {
    // A new object has size 0 and must be given its length before its pages can be written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    void* p = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    std::memcpy(p, bytes.data(), bytes.size());
    ::munmap(p, bytes.size());
  }

  std::string name_;
  bool created_ = false;
};

// The process id separates test processes running at the same time, and the counter separates
// objects within one process.
std::string unique_object_name() {
  static std::atomic<int> counter{0};
  return "zs_rtss_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

TEST(rtss_reader, reads_a_real_shared_memory_object) {
  const std::string name = unique_object_name();
  {
    // With an empty opener the reader uses the platform's own shared memory. This check has to
    // come before the object of the same name is created.
    RTSSReader absent(name, {}, builtin_table());
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(absent.connect());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
  MemoryBuilder b = two_games();
  // Declared before the reader, so the reader is destroyed first and the name is unlinked after
  // it.
  PosixSharedMemory object(name, b.build());
  RTSSReader reader(name, {}, builtin_table());
  EXPECT_FALSE(reader.is_connected());
  EXPECT_EQ(reader.read_fps(), FpsResult(frame(4000, 20, "Valorant", "valorant", 200)));
  EXPECT_EQ(reader.view_size(), 64u + 2u * 700u);
  EXPECT_EQ(reader.read_all_processes().size(), 2u);

  // RTSS grew its array: the reader remaps and sees the new entry.
  b.entries.push_back({300, "C:\\x\\bg3_dx11.exe", 99, 1, 8000});
  object.replace(b.build());
  const auto list = reader.read_all_processes();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].name, "Baldur's Gate 3");
  // 1000000 / 8000 = 125.
  EXPECT_EQ(list[2].fps, 125);
  EXPECT_EQ(reader.view_size(), 64u + 3u * 700u);
}

}  // namespace
}  // namespace zs
