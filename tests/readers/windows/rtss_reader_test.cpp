// The RTSS reader against another program that owns the named memory (the stand-in fake_rtss),
// and what it gives once that program has ended.
// Each test names its memory after its own process, so parallel runs in one session never meet.
#include "readers/rtss_reader.hpp"

#include <gtest/gtest.h>

#include "support/windows_programs.hpp"

#include <chrono>
#include <string>
#include <variant>

namespace zs {
namespace {

using namespace std::chrono_literals;

using test::win::MemoryWriter;
using test::win::unique_name;

TEST(rtss_reader_windows, reads_the_writer_then_finds_it_gone) {
  const std::string name = unique_name("RTSSSharedMemoryV2");
  {
    MemoryWriter writer("fake_rtss", name);
    ASSERT_TRUE(writer.ready) << writer.process.seen();
    RTSSReader reader(name);
    const auto result = reader.read_fps();
    const auto* frame = std::get_if<rtss::FrameResult>(&result);
    ASSERT_NE(frame, nullptr) << json::to_wire(rtss::to_json(result));
    EXPECT_EQ(frame->frame_time, 6944u);
    EXPECT_EQ(frame->last_time, 1000u);
    EXPECT_EQ(frame->process_id, 4242u);
    EXPECT_EQ(frame->game_id, "fortniteclient");
    const auto names = rtss::form_game_names("C:\\Games\\Fortnite\\FortniteClient-Win64-Shipping.exe", GAME_NAME_MAPPING);
    EXPECT_EQ(frame->game_name, names.game_name);

    const auto processes = reader.read_all_processes();
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].process_id, 1111);
    EXPECT_EQ(processes[0].fps, 60);
    EXPECT_EQ(processes[1].process_id, 4242);
    EXPECT_EQ(processes[1].fps, 144);
  }
  RTSSReader late(name);
  EXPECT_FALSE(late.connect());
  EXPECT_EQ(late.read_fps(), rtss::FpsResult(rtss::EmptyResult{}));
  EXPECT_TRUE(late.read_all_processes().empty());
}

}  // namespace
}  // namespace zs
