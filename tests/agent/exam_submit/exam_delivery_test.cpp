// Delivery of the result record to the console simulator (a real program on loopback that
// reads the wire formats itself): the control line, the direct upload to the receiver of
// exam uploads, and a long recording's record beside a stream of thumbnails.
#include "exam/exam_submit.h"

#include <atomic>
#include <thread>

#include <QByteArray>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "console_sim/sim_console.h"
#include "core/connection_registry.h"
#include "exam/exam_record.h"
#include "platform/net.h"
#include "sha256.h"
#include "support/test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_info.h"
#endif

namespace noru::exam {
namespace {

using namespace std::chrono_literals;

std::string sha_of(const std::string& data) {
    sim::Sha256 sha;
    sha.add(data.data(), data.size());
    return sha.hex();
}

// The value after " key=" in an event line.
std::string field(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const size_t b = at + key.size() + 2;
    return line.substr(b, line.find(' ', b) - b);
}

ordered_json sample_record(const std::string& class_name = "") {
    RecordInput in;
    in.title = "Kiểm tra 15 phút";
    in.class_name = class_name;
    in.questions = {
        {ordered_json::parse(R"({"type": "mcq_multi", "options": ["a", "b", "c"]})"),
         multi_answer({2, 0})},
        {ordered_json::parse(
             R"({"type": "matching", "left_items": ["x", "y", "z"], "right_items": ["1", "2", "3"]})"),
         matching_answer({2, -1, 0})},
        {ordered_json::parse(R"({"type": "essay"})"), "Trả lời: “có” — ✓"},
    };
    return build_result_record(in);
}

class ExamDelivery : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ok()) << sim_.proc.dump();
        auto l = sim_.wait("EXAMPORT ");
        ASSERT_TRUE(l) << sim_.proc.dump();
        exam_port_ = static_cast<uint16_t>(std::stoi(l->substr(l->rfind(' ') + 1)));
        std::string err;
        auto s = platform::TcpSocket::connect("127.0.0.1", sim_.control, 3000, &err);
        ASSERT_TRUE(s.valid()) << err;
        conn_ = std::make_shared<Connection>(std::move(s), "127.0.0.1", sim_.control);
        ASSERT_TRUE(sim_.wait("CONNECTED 1 "));
        settings_.port = exam_port_;
        settings_.server_ip = "127.0.0.1";
        settings_.computer = "PC01";
        settings_.notify = [this](const std::string& title, const std::string& text, bool ok) {
            told_.push_back(title + "|" + text + "|" + (ok ? "ok" : "fail"));
        };
    }
    ordered_json kept(const std::string& event) {
        const std::string file = field(event, "file");
        EXPECT_FALSE(file.empty()) << event;
        return ordered_json::parse(test::read_file(file));
    }

    test::TempDir store_;
    test::SimConsole sim_{{"--exam-port", "0", "--exam-dir", store_.path()}};
    uint16_t exam_port_ = 0;
    ConnectionPtr conn_;
    SubmitSettings settings_;
    std::vector<std::string> told_;
};

TEST_F(ExamDelivery, TheLineArrivesWholeWithTheClassNameFilledIn) {
    const ordered_json record = sample_record();
    ASSERT_EQ(record["meta"]["class_name"], "");
    const auto o = submit_exam_record(record, "10A1", conn_, settings_);
    EXPECT_TRUE(o.ok) << o.message;
    auto ev = sim_.wait("EXAMSUBMIT 1 ");
    ASSERT_TRUE(ev) << sim_.proc.dump();
    ordered_json want = record;
    want["meta"]["class_name"] = "10A1";
    const std::string payload = serialise_record(want);
    EXPECT_EQ(field(*ev, "size"), std::to_string(payload.size()));
    EXPECT_EQ(field(*ev, "sha256"), sha_of(payload));
    const auto got = kept(*ev);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got["answers"][0], ordered_json::parse("[0, 2]"));
    EXPECT_EQ(got["answers"][1], ordered_json::parse("[2, -1, 0]"));
    EXPECT_TRUE(told_.empty()) << "the line needs no message box";
    EXPECT_TRUE(sim_.lines_with("EXAMHDR").empty());
}

TEST_F(ExamDelivery, AClassNameAlreadyInTheRecordStays) {
    // Through the callback the dialog is given.
    const SubmitCallback submit = bind_submit_callback(conn_, "10A1", settings_);
    EXPECT_TRUE(submit(sample_record("10B2")));
    auto ev = sim_.wait("EXAMSUBMIT 1 ");
    ASSERT_TRUE(ev) << sim_.proc.dump();
    EXPECT_EQ(kept(*ev)["meta"]["class_name"], "10B2");
}

TEST_F(ExamDelivery, ADroppedConnectionFallsBackToTheDirectUpload) {
    conn_->close();
    // One record for the submission and the expectation: it carries the second it was made.
    const ordered_json record = sample_record();
    testing::internal::CaptureStdout();
    const auto o = submit_exam_record(record, "10A1", conn_, settings_);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.message, "Đã nộp bài thành công!");
    EXPECT_NE(printed.find("[exam] submit via socket err, trying TCP submit: "), std::string::npos)
        << printed;
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], "Bài thi|Đã nộp bài thành công!|ok");

    auto hdr = sim_.wait("EXAMHDR 1 ");
    auto recv = sim_.wait("EXAMRECV 1 ");
    ASSERT_TRUE(hdr && recv) << sim_.proc.dump();
    ordered_json want = record;
    want["meta"]["class_name"] = "10A1";
    const std::string payload = serialise_record(want);
    EXPECT_EQ(*hdr, "EXAMHDR 1 {\"filename\": \"exam_submission.json\", \"size\": " +
                        std::to_string(payload.size()) +
                        ", \"student\": {\"computer\": \"PC01\"}}");
    EXPECT_EQ(field(*recv, "sha256"), sha_of(payload));
    EXPECT_EQ(recv->find("extra_bytes"), std::string::npos) << "exactly size bytes follow";
    EXPECT_EQ(kept(*recv)["submitted_at"], want["submitted_at"]);
}

TEST_F(ExamDelivery, NoConnectionAndNoReceiverReportsTheFailure) {
    platform::TcpListener closed = platform::TcpListener::listen("127.0.0.1", 0, 1, true);
    settings_.port = closed.port();
    closed.close();  // nothing listens there any more: the connect is refused
    testing::internal::CaptureStdout();
    const auto o = submit_exam_record(sample_record(), "", nullptr, settings_);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message.rfind("Lỗi nộp bài: ", 0), 0u) << o.message;
    EXPECT_GT(o.message.size(), std::string("Lỗi nộp bài: ").size());
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], "Bài thi|" + o.message + "|fail");
}

// Without an address of its own the upload asks the agent's registry when it starts, so a
// console chosen after the exam opened is the one that receives it; with no console known it
// fails with the usual text and tries no connect.
TEST_F(ExamDelivery, TheUploadTakesTheConsoleAddressFromTheRegistryWhenItStarts) {
    ConnectionRegistry registry;
    settings_.server_ip.clear();
    settings_.connections = &registry;
    conn_->close();
    const SubmitCallback submit = bind_submit_callback(conn_, "10A1", settings_);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(submit(sample_record()));
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], "Bài thi|Lỗi nộp bài: Chưa kết nối máy chủ|fail");
    EXPECT_TRUE(sim_.lines_with("EXAMHDR").empty());

    registry.set_server_ip("127.0.0.1");  // the console is known now: the same callback reaches it
    EXPECT_TRUE(submit(sample_record()));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(told_.size(), 2u);
    EXPECT_EQ(told_[1], "Bài thi|Đã nộp bài thành công!|ok");
    EXPECT_TRUE(sim_.wait("EXAMRECV 1 ")) << sim_.proc.dump();
}

#ifndef _WIN32
TEST_F(ExamDelivery, OutsideWindowsTheOutcomeIsPrintedWithoutABox) {
    // A stand-in xmessage on the path notes that it ran; the real one would wait for a click.
    test::TempDir bin;
    const std::string ran = bin.path() + "/ran";
    test::write_file(bin.path() + "/xmessage", "#!/bin/sh\ntouch '" + ran + "'\ncat >/dev/null\n");
    ASSERT_EQ(::chmod((bin.path() + "/xmessage").c_str(), 0755), 0);
    const std::string old_path = platform::env_get("PATH").value_or("");
    const auto old_display = platform::env_get("DISPLAY");
    platform::env_set("PATH", bin.path() + ":" + old_path);
    platform::env_set("DISPLAY", old_display.value_or(":0"));
    settings_.notify = nullptr;
    conn_->close();
    testing::internal::CaptureStdout();
    const auto o = submit_exam_record(sample_record(), "10A1", conn_, settings_);
    const std::string printed = testing::internal::GetCapturedStdout();
    platform::env_set("PATH", old_path);
    if (old_display)
        platform::env_set("DISPLAY", *old_display);
    else
        platform::env_unset("DISPLAY");
    EXPECT_TRUE(o.ok) << o.message;
    EXPECT_NE(printed.find("[exam] Bài thi: Đã nộp bài thành công!\n"), std::string::npos)
        << printed;
    EXPECT_NE(::access(ran.c_str(), F_OK), 0) << "no box outside Windows";
}
#endif

TEST_F(ExamDelivery, AConsoleThatNeverAnswersStillCountsAsSuccess) {
    // A listener that accepts (backlog) and never reads nor answers: the reply wait ends.
    platform::TcpListener silent = platform::TcpListener::listen("127.0.0.1", 0, 4, true);
    settings_.port = silent.port();
    settings_.timeout_ms = 300;
    const auto o = submit_exam_to_teacher(sample_record(), "exam_submission.json", settings_);
    EXPECT_TRUE(o.ok) << o.message;
}

TEST(ExamUploadHeader, Forms) {
    EXPECT_EQ(exam_upload_header("exam_submission.json", 1234, "PC01"),
              "{\"filename\": \"exam_submission.json\", \"size\": 1234, \"student\": "
              "{\"computer\": \"PC01\"}}\n\n");
    EXPECT_EQ(exam_upload_header("exam_submission.json", 0, "Máy-1"),
              "{\"filename\": \"exam_submission.json\", \"size\": 0, \"student\": "
              "{\"computer\": \"Máy-1\"}}\n\n");
    const ordered_json r = ordered_json::parse(R"({"a": "ộ", "b": [1, 2]})");
    EXPECT_EQ(serialise_record(r), "{\"a\": \"ộ\", \"b\": [1, 2]}");
    EXPECT_EQ(exam_submit_line(r),
              "[CMD]__exam_submit__|b64=" +
                  QByteArray::fromStdString(serialise_record(r)).toBase64().toStdString() + "\n");
}

// A real JPEG, as the thumbnail sender makes them (TurboJPEG is there in both trees).
std::string small_jpeg() {
    std::vector<unsigned char> rgb(64 * 48 * 3, 90);
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(t, rgb.data(), 64, 0, 48, TJPF_RGB, &out, &size, TJSAMP_420, 70, 0);
    std::string s = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
    tjFree(out);
    tjDestroy(t);
    return s;
}

TEST_F(ExamDelivery, ALongRecordingArrivesIntactBetweenThumbnails) {
    // About 6.8 MB of recording: 9 MB of record, 12 MB on the line.
    test::TempDir dir;
    const std::string wav = dir.file("exam_rec_1.wav");
    std::string audio(6'800'000, '\0');
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::write_file(wav, audio);
    RecordInput in;
    in.title = "Nói";
    in.questions = {{ordered_json::parse(R"({"type": "audio_record", "max_seconds": 90})"),
                     audio_record_answer(wav, 76000)}};
    const ordered_json record = build_result_record(in);
    const std::string payload = serialise_record(record);
    ASSERT_GT(payload.size(), 9'000'000u);

    const std::string jpeg = small_jpeg();
    ASSERT_FALSE(jpeg.empty());
    std::string frame = "[SCREEN]";
    for (int s = 24; s >= 0; s -= 8) frame += static_cast<char>((jpeg.size() >> s) & 0xFF);
    frame += jpeg;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread thumbs([&] {
        while (!stop) {
            if (conn_->write(frame)) ++sent;
            std::this_thread::sleep_for(2ms);
        }
    });
    ASSERT_TRUE(test::wait_until([&] { return sent > 5; }, 5s));
    const auto o = submit_exam_record(record, "", conn_, settings_);
    const int sent_at_submit = sent;
    ASSERT_TRUE(test::wait_until([&] { return sent > sent_at_submit + 5; }, 10s));
    stop = true;
    thumbs.join();
    EXPECT_TRUE(o.ok) << o.message;

    auto ev = sim_.wait("EXAMSUBMIT 1 ", 30s);
    ASSERT_TRUE(ev) << sim_.proc.dump().substr(0, 4000);
    EXPECT_EQ(field(*ev, "size"), std::to_string(payload.size()));
    EXPECT_EQ(field(*ev, "sha256"), sha_of(payload));
    const auto got = kept(*ev);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(got["answers"][0]["data_b64"]))
                  .toStdString(),
              audio);
    // Every thumbnail arrived whole around it, none cut or broken.
    ASSERT_TRUE(test::wait_until(
        [&] { return static_cast<int>(sim_.lines_with("SCREEN 1 ").size()) >= sent; }, 10s));
    for (const auto& l : sim_.lines_with("SCREEN 1 "))
        EXPECT_EQ(l, "SCREEN 1 " + std::to_string(jpeg.size()) + " 64x48");
    EXPECT_TRUE(sim_.lines_with("ERROR").empty()) << sim_.proc.dump().substr(0, 4000);
    EXPECT_TRUE(sim_.lines_with("EXAMFAIL").empty());
}

}  // namespace
}  // namespace noru::exam
