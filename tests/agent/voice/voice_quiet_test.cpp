// What ALSA and JACK print on their own while PortAudio lists the devices: on a computer with
// no sound card and no sound server (ALSA's "cannot find card '0'", JACK's "server is not
// running"), none of it reaches standard error, at the library's first start or a later one.
// Its own program: ALSA reads its configuration once per process, and no sound server may be
// found from the start.

#include <string>

#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "support/test_util.h"
#include "voice/pa_stream.h"

namespace {

using noru::voice::AudioError;
using noru::voice::AudioLibrary;
using noru::voice::AudioStream;

TEST(SoundLibraries, PrintNothingOfTheirOwnWithoutACardOrAServer) {
    noru::test::TempDir dir;
    // No PulseAudio server to be found, and no user configuration of ALSA.
    noru::platform::env_set("PULSE_SERVER", "unix:" + dir.file("no-server"));
    noru::platform::env_set("HOME", dir.path());
    noru::platform::env_set("XDG_RUNTIME_DIR", dir.path());
    for (int round = 0; round < 2; ++round) {
        testing::internal::CaptureStderr();
        std::string opened;
        try {
            AudioLibrary lib;
            AudioStream out(AudioStream::Direction::output, 44100, 0);
            opened = "opened";
        } catch (const AudioError& e) {
            opened = e.what();  // no device is the likely outcome here
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
            << "round " << round << " (" << opened << ")";
    }
}

}  // namespace
