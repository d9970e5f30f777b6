// The group voice framing and mixing rules, as tables: payload normalisation, the mix of two
// frames, the bounded queues and the sorting of datagrams.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "voice/voice_frames.h"

namespace {

using namespace noru::voice;

std::string samples(const std::vector<int>& v) {
    std::string b;
    for (int x : v) {
        const auto u = static_cast<uint16_t>(static_cast<int16_t>(x));
        b.push_back(static_cast<char>(u & 0xff));
        b.push_back(static_cast<char>(u >> 8));
    }
    return b;
}

TEST(GroupFrames, PayloadsAreCutOrPaddedToOneFrame) {
    struct Case {
        size_t in;
        size_t kept;  // bytes of the input that survive
    };
    const Case cases[] = {{700, 640}, {640, 640}, {100, 100}, {1, 1}, {0, 0}, {4091, 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string in(c.in, '\0');
        for (size_t i = 0; i < c.in; ++i) in[i] = static_cast<char>(1 + i % 250);
        const std::string out = normalize_payload(in);
        if (c.in == 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), GROUP_FRAME_BYTES);
        EXPECT_EQ(out.substr(0, c.kept), in.substr(0, c.kept));
        EXPECT_EQ(out.substr(c.kept), std::string(GROUP_FRAME_BYTES - c.kept, '\0'));
    }
}

TEST(GroupFrames, MixHalvesTowardMinusInfinity) {
    struct Case {
        std::vector<int> a, b, want;
    };
    const Case cases[] = {
        // Teacher alone: the silence frame is mixed in.
        {{0, 0}, {1000, -3}, {500, -2}},
        {{1, -1}, {1, -1}, {0, -2}},
        {{32767, -32768}, {32767, -32768}, {32766, -32768}},
        {{-32768, 32767}, {32767, -32768}, {-1, -1}},
        {{7, -7}, {-7, 7}, {-1, -1}},
        // The shorter frame sets the length.
        {{100, 200, 300}, {10}, {55}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " + " + testing::PrintToString(c.b));
        EXPECT_EQ(mix2(samples(c.a), samples(c.b)), samples(c.want));
        EXPECT_EQ(mix2(samples(c.b), samples(c.a)), samples(c.want));
    }
}

TEST(GroupFrames, MixWithEmptyFrames) {
    const std::string f = samples({1000, -3, 5});
    EXPECT_EQ(mix2("", ""), "");
    EXPECT_EQ(mix2(f, ""), f);
    EXPECT_EQ(mix2("", f), f);
}

TEST(GroupFrames, TeacherFrameAgainstSilencePlaysAtHalfAmplitude) {
    std::string p;
    ASSERT_EQ(sort_datagram(("__T__" + samples({1000, -3})).data(), 9, &p), DatagramKind::teacher);
    const std::string silence(GROUP_FRAME_BYTES, '\0');
    const std::string played = mix2(silence, p);
    ASSERT_EQ(played.size(), GROUP_FRAME_BYTES);
    EXPECT_EQ(played.substr(0, 4), samples({500, -2}));
    EXPECT_EQ(played.substr(4), std::string(GROUP_FRAME_BYTES - 4, '\0'));
}

TEST(GroupFrames, FullQueueDropsItsOldest) {
    FrameQueue q;
    for (int i = 0; i < 7; ++i) q.push(std::string(1, static_cast<char>('0' + i)));
    EXPECT_EQ(q.size(), GROUP_QUEUE_FRAMES);
    std::string f, order;
    while (q.pop(&f)) order += f;
    EXPECT_EQ(order, "123456");
    EXPECT_FALSE(q.pop(&f));
}

TEST(GroupFrames, DatagramsSortByTheirPrefix) {
    struct Case {
        std::string datagram;
        DatagramKind kind;
        size_t payload;
    };
    const Case cases[] = {
        {"__T__" + std::string(700, 'a'), DatagramKind::teacher, 640},
        {"__M__" + std::string(100, 'b'), DatagramKind::mix, 640},
        {"__T__", DatagramKind::teacher, 0},
        {"__M__", DatagramKind::mix, 0},
        {"__X__" + std::string(640, 'c'), DatagramKind::other, 0},
        {"__t__" + std::string(640, 'c'), DatagramKind::other, 0},
        {"__T_", DatagramKind::other, 0},
        {"", DatagramKind::other, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram.substr(0, 8));
        std::string p = "untouched";
        EXPECT_EQ(sort_datagram(c.datagram.data(), c.datagram.size(), &p), c.kind);
        if (c.kind == DatagramKind::other) {
            EXPECT_EQ(p, "untouched");
        } else {
            EXPECT_EQ(p.size(), c.payload);
            if (c.payload) {
                EXPECT_EQ(p[0], c.datagram[5]);
            }
        }
    }
}

}  // namespace
