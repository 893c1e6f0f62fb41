// Inflate: hand-made streams for every result and note, streams that end
// inside their last code, the window's contents for distances beyond the
// data produced, memory mode without room, and a differential check against
// a step-by-step model on generated and damaged streams (result, output,
// notes and bytes read must all agree, in memory mode and when the input
// arrives in 8 KiB blocks).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"
#include "core/run_state.h"
#include "codecs/codecs.h"
#include "console/console.h"
#include "deflate_bits.h"
#include "inflate_model.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string captured;
int capture_message(RunState *, unsigned char *text, size_t length, unsigned flags) {
    captured += std::string(reinterpret_cast<char *>(text), length);
    captured += flags == MSG_TO_STDERR ? "" : "[flags?]";
    return 0;
}

struct Inflated {
    int rc;
    Bytes out;
    long consumed;
    std::string notes;
};

unsigned char input_buffer[INPUT_BUFFER_SIZE];

void reset(int quiet) {
    // The fixed tables and the CRC table outlive a clear of the record:
    // release them first.
    free_inflate_fixed_tables();
    std::free(run.crc_table);
    init_run_state();
    run.opt.quiet = quiet;
    run.message_hook = capture_message;
    work.input_buffer = input_buffer;
    captured.clear();
}

// In memory mode: the stream is the whole input, room bytes of target.
Inflated inflate_memory(const Bytes &stream, bool d64, size_t room = 1 << 20, int quiet = 1,
                        const unsigned char *window_start = nullptr) {
    reset(quiet);
    if (window_start != nullptr)
        std::memcpy(work.output_window, window_start, WINDOW_SIZE);
    Bytes input(stream);
    input.push_back(0);
    Bytes target(room + 1);
    work.output_to_memory = 1;
    work.memory_out_ptr = target.data();
    work.memory_out_room = room;
    work.output_count = 0;
    work.input_ptr = input.data();
    work.input_count = static_cast<int>(stream.size());
    Inflated r;
    r.rc = inflate_entry(d64 ? 1 : 0);
    r.out.assign(target.begin(), target.begin() + static_cast<long>(work.output_count));
    r.consumed = work.input_ptr - input.data();
    r.notes = captured;
    return r;
}

// Through the archive input: the stream starts at offset in a file and is
// read in 8 KiB blocks; output goes through flush_output into a file.
Inflated inflate_file(const Bytes &stream, bool d64, long offset, int quiet = 1) {
    reset(quiet);
    FILE *scratch = std::tmpfile();
    FILE *out = std::tmpfile();
    EXPECT_TRUE(scratch != nullptr && out != nullptr);
    Bytes file(static_cast<size_t>(offset), 0x5A);
    file.insert(file.end(), stream.begin(), stream.end());
    file.insert(file.end(), 32, 0xEE);
    EXPECT_EQ(std::fwrite(file.data(), 1, file.size(), scratch), file.size());
    std::fflush(scratch);
    int fd = fileno(scratch);
    lseek(fd, 0, SEEK_SET);
    run.archive_fd = fd;
    ssize_t got = read(fd, input_buffer, INPUT_BLOCK_SIZE);
    work.read_offset = got > 0 ? got : 0;
    work.buffer_start_offset = 0;
    work.input_ptr = input_buffer + offset;
    work.input_count = static_cast<int>(got - offset);
    work.compressed_left = static_cast<off64>(stream.size());
    limit_input_to_entry();
    work.output_stream = out;
    Inflated r;
    r.rc = inflate_entry(d64 ? 1 : 0);
    release_input_limit();
    r.consumed = static_cast<long>(work.buffer_start_offset + (work.input_ptr - input_buffer)) - offset;
    r.notes = captured;
    std::fflush(out);
    long size = std::ftell(out);
    r.out.resize(static_cast<size_t>(size));
    std::rewind(out);
    EXPECT_EQ(std::fread(r.out.data(), 1, r.out.size(), out), r.out.size());
    std::fclose(out);
    std::fclose(scratch);
    return r;
}

// ---- Hand-made streams ----

struct Writer : BitWriter {
    Writer &fixed_block(bool last) {
        bits(last ? 1 : 0, 1).bits(1, 2);
        return *this;
    }
    Writer &sym(unsigned symbol) {
        auto c = fixed_code(symbol);
        code(c.first, c.second);
        return *this;
    }
    Writer &dist5(unsigned distance_code) {
        code(distance_code, 5);
        return *this;
    }
};

Bytes stored(const char *payload, unsigned nlen_xor = 0xFFFF) {
    BitWriter w;
    unsigned len = static_cast<unsigned>(std::strlen(payload));
    w.bits(1, 1).bits(0, 2).align().bits(len, 16).bits(len ^ nlen_xor, 16);
    for (const char *p = payload; *p; p++)
        w.bits(static_cast<unsigned char>(*p), 8);
    return w.data();
}

// A dynamic block with given lengths and a body written by the caller.
template <typename Body>
Bytes dynamic(const std::vector<unsigned> &litlen, const std::vector<unsigned> &distance, Body body) {
    BitWriter w;
    DynamicHeader h = write_dynamic_header(w, true, litlen, distance);
    body(w, h);
    return w.data();
}

std::vector<unsigned> lengths_with(unsigned size, std::initializer_list<std::pair<unsigned, unsigned>> set) {
    std::vector<unsigned> l(size, 0);
    for (auto &p : set)
        l[p.first] = p.second;
    return l;
}

struct StreamCase {
    const char *what;
    Bytes stream;
    bool d64;
    int expect;
    const char *output;  // null: not checked
};

std::vector<StreamCase> stream_cases() {
    std::vector<StreamCase> cases;
    cases.push_back({"empty final fixed block", {0x03, 0x00}, false, 0, ""});
    cases.push_back({"reserved block type 3", {0x07}, false, 2, nullptr});
    cases.push_back({"stored block", stored("hello"), false, 0, "hello"});
    cases.push_back({"stored block, NLEN != ~LEN", stored("hello", 0xFFFE), false, 1, nullptr});
    {
        Bytes s = stored("hello");
        s.resize(s.size() - 2);
        cases.push_back({"stored block cut two bytes short", s, false, 1, nullptr});
        s = stored("hello");
        s.pop_back();
        // The missing last byte reads as eight zero bits.
        cases.push_back({"stored block missing its last byte", s, false, 0, nullptr});
    }
    {
        Writer w;
        w.fixed_block(true).sym('a').sym(257).dist5(0).sym(256);
        cases.push_back({"fixed: literal, length 3 distance 1", w.data(), false, 0, "aaaa"});
    }
    {
        Writer w;
        w.fixed_block(true).sym('z').sym(285).dist5(0).sym(256);
        cases.push_back({"length code 285 is 258 in deflate", w.data(), false, 0, nullptr});
    }
    for (unsigned symbol : {286u, 287u}) {
        Writer w;
        w.fixed_block(true).sym('a').sym(symbol).dist5(0).sym(256);
        cases.push_back({"invalid length symbol", w.data(), false, 1, nullptr});
        cases.push_back({"invalid length symbol (deflate64)", w.data(), true, 1, nullptr});
    }
    for (unsigned dcode : {30u, 31u}) {
        Writer w;
        w.fixed_block(true).sym('a').sym(257).dist5(dcode);
        w.bits(0, 14);
        w.sym(256);
        cases.push_back({"distance code 30/31 invalid in deflate", w.data(), false, 1, nullptr});
        cases.push_back({"distance code 30/31 valid in deflate64", w.data(), true, 0, nullptr});
    }
    {
        // The second literal loses its last three bits; zeros complete it,
        // but the next code then starts past the end: result 1.  (Cut right
        // after the first literal, the zero bits would read as end of
        // block and the stream would be accepted.)
        Writer w;
        w.fixed_block(true).sym('a').sym('a');
        Bytes s = w.data();
        s.pop_back();
        cases.push_back({"truncated inside a literal", s, false, 1, nullptr});
        Writer v;
        v.fixed_block(true).sym('a');
        cases.push_back({"cut after a literal: zeros read as end of block", v.data(), false, 0, "a"});
    }
    {
        // 3 header bits, 8 for 'a', 7 zero bits for end of block: 18 bits.
        // Without the third byte the last two bits of end of block are
        // missing and read as zeros.
        Writer w;
        w.fixed_block(true).sym('a').sym(256);
        Bytes s = w.data();
        s.pop_back();
        cases.push_back({"final code completed by zero bits", s, false, 0, "a"});
        // A block that is not the last then needs one more bit: result 1.
        Writer v;
        v.fixed_block(false).sym(256);
        Bytes t = v.data();
        t.pop_back();
        cases.push_back({"ends after a non-final block", t, false, 1, nullptr});
    }
    // Dynamic blocks.
    cases.push_back({"literals only, no distance codes",
                     dynamic(lengths_with(257, {{'a', 1}, {'b', 2}, {256, 2}}), {0},
                             [](BitWriter &w, DynamicHeader &h) {
                                 w.code(h.litlen['a'].first, 1).code(h.litlen['b'].first, 2);
                                 w.code(h.litlen['a'].first, 1).code(h.litlen[256].first, 2);
                             }),
                     false, 0, "aba"});
    cases.push_back({"single distance code of length 1",
                     dynamic(lengths_with(258, {{'a', 2}, {256, 2}, {257, 1}}), {1},
                             [](BitWriter &w, DynamicHeader &h) {
                                 w.code(h.litlen['a'].first, 2).code(h.litlen[257].first, 1);
                                 w.code(h.distance[0].first, 1).code(h.litlen[256].first, 2);
                             }),
                     false, 0, "aaaa"});
    cases.push_back({"unused distance code reached",
                     dynamic(lengths_with(258, {{'a', 2}, {256, 2}, {257, 1}}), {1},
                             [](BitWriter &w, DynamicHeader &h) {
                                 w.code(h.litlen['a'].first, 2).code(h.litlen[257].first, 1);
                                 w.bits(1, 1).code(h.litlen[256].first, 2);
                             }),
                     false, 1, nullptr});
    cases.push_back({"over-subscribed literal/length lengths",
                     dynamic(lengths_with(257, {{'a', 1}, {'b', 1}, {256, 1}}), {1},
                             [](BitWriter &, DynamicHeader &) {}),
                     false, 2, nullptr});
    cases.push_back({"over-subscribed distance lengths",
                     dynamic(lengths_with(257, {{'a', 1}, {256, 1}}), {1, 1, 1},
                             [](BitWriter &, DynamicHeader &) {}),
                     false, 2, nullptr});
    {
        // Code-length code over-subscribed: all 19 lengths 1.
        BitWriter w;
        w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
        for (int i = 0; i < 19; i++)
            w.bits(1, 3);
        cases.push_back({"over-subscribed code-length code", w.data(), false, 2, nullptr});
        // Incomplete: only two lengths of 2.
        BitWriter v;
        v.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
        v.bits(2, 3).bits(2, 3).bits(0, 3).bits(0, 3);
        cases.push_back({"incomplete code-length code", v.data(), false, 1, nullptr});
    }
    {
        // 18 with 138 zeros when only 130 lengths are left.
        BitWriter w;
        auto cl = write_code_length_code(w, true, 257, 1);
        w.code(cl[18].first, cl[18].second).bits(127, 7);  // 138 zeros
        w.code(cl[18].first, cl[18].second).bits(127, 7);  // 138 more: past 258
        cases.push_back({"repeat past the announced lengths", w.data(), false, 1, nullptr});
    }
    {
        // Lengths: 97 zeros (18), 'a' = 1, three zeros (17), then 16: it
        // repeats the last length written (0), not the last nonzero one,
        // then zeros to 255 and end of block = 1.
        BitWriter w;
        auto cl = write_code_length_code(w, true, 257, 1);
        auto put = [&](unsigned s) { w.code(cl[s].first, cl[s].second); };
        put(18), w.bits(97 - 11, 7);
        put(1);
        put(17), w.bits(0, 3);
        put(16), w.bits(0, 2);
        put(18), w.bits(127, 7);          // 138 zeros: up to 241
        put(18), w.bits(14 - 11, 7);      // 14 zeros: up to 255
        put(1);                           // end of block
        put(0);                           // the one distance length
        // 'a' is code 0, end of block code 1.
        w.bits(0, 1).bits(1, 1);
        cases.push_back({"16 after 17 repeats zeros", w.data(), false, 0, "a"});
    }
    return cases;
}

TEST(Inflate, HandMadeStreams) {
    for (const StreamCase &c : stream_cases()) {
        SCOPED_TRACE(c.what);
        for (int mode = 0; mode < 3; mode++) {
            Inflated r = mode == 0 ? inflate_memory(c.stream, c.d64)
                                   : inflate_file(c.stream, c.d64, mode == 1 ? 0 : 8190);
            EXPECT_EQ(r.rc, c.expect) << "mode " << mode;
            if (c.output != nullptr && r.rc == 0) {
                EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.output) << "mode " << mode;
            }
        }
    }
}

TEST(Inflate, IncompleteTreeNotes) {
    // Literal/length code with half its space unused.
    Bytes l_tree = dynamic(lengths_with(257, {{'a', 2}, {256, 2}}), {1},
                           [](BitWriter &, DynamicHeader &) {});
    // Length codes but no distance code at all.
    Bytes d_tree = dynamic(lengths_with(258, {{'a', 2}, {256, 2}, {257, 1}}), {0},
                           [](BitWriter &, DynamicHeader &) {});
    Inflated r = inflate_memory(l_tree, false, 100, 0);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.notes, "(incomplete l-tree)  ");
    r = inflate_memory(d_tree, false, 100, 0);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.notes, "(incomplete d-tree)  ");
    r = inflate_memory(d_tree, false, 100, 1);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.notes, "");
}

TEST(Inflate, DistanceBeyondTheDataCopiesTheWindow) {
    std::vector<unsigned char> window(WINDOW_SIZE, 0);
    window[65534] = 'Y';
    window[65535] = 'Z';
    Writer w;
    w.fixed_block(true).sym(257).dist5(1).sym(256);  // length 3, distance 2
    Inflated r = inflate_memory(w.data(), false, 100, 1, window.data());
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "YZY");
}

// The code, extra-bit count and extra value of a match length (3..258;
// deflate64 spells 258 with code 284, its 285 being a longer length) or
// distance (1..65536, deflate64's codes 30 and 31 included).
struct CodeAndExtra {
    unsigned code;
    int extra_bits;
    unsigned extra;
};
CodeAndExtra length_code(unsigned length, bool d64) {
    static const unsigned base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned i = d64 ? 27 : 28;
    while (base[i] > length)
        i--;
    return {257 + i, extra[i], length - base[i]};
}
CodeAndExtra distance_code(unsigned distance) {
    unsigned code = 0, base = 1;
    for (unsigned c = 0; c < 32; c++) {
        unsigned b = c < 4 ? c + 1 : ((2u + (c & 1)) << (c / 2 - 1)) + 1;
        if (b <= distance) {
            code = c;
            base = b;
        }
    }
    return {code, code < 4 ? 0 : static_cast<int>(code / 2 - 1), distance - base};
}

// Matches of every distance class the fast copies tell apart (1, 2..7,
// 8..15, 16 and more, and sources in the previous round of the window,
// also just ahead of the destination in deflate64) and of lengths around
// the 8- and 16-byte steps: the output and the whole window afterwards,
// including the bytes after the output that the copies' wide moves touch,
// are what a byte-by-byte copy gives.  Bytes after the stream keep the
// input long enough for the fast loop to decode the match.
TEST(Inflate, MatchCopiesLeaveExactlyTheirBytesInTheWindow) {
    struct MatchCase {
        bool d64;
        unsigned prefix;  // literals before the match
        unsigned distance;
        unsigned length;
    };
    std::vector<MatchCase> cases;
    const unsigned lengths[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 100, 258};
    for (unsigned distance : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 40u})
        for (unsigned length : lengths)
            cases.push_back({false, 40, distance, length});
    for (unsigned length : lengths) {
        cases.push_back({false, 5, 7, length});       // before the data, short distance
        cases.push_back({false, 5, 20, length});      // before the data, across the window end
        cases.push_back({false, 5, 1000, length});    // before the data
        cases.push_back({false, 9, 32768, length});   // from the far half of the window
        cases.push_back({true, 9, 65536, length});    // the destination itself
        cases.push_back({true, 9, 65533, length});    // 3 bytes ahead of it
        cases.push_back({true, 9, 65521, length});    // 15 bytes ahead of it
    }
    std::vector<unsigned char> window(WINDOW_SIZE);
    for (size_t i = 0; i < window.size(); i++)
        window[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    for (const MatchCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "d64 " << c.d64 << " prefix " << c.prefix << " distance "
                                        << c.distance << " length " << c.length);
        std::vector<unsigned char> want(window);
        unsigned pos = 0;
        Writer w;
        w.fixed_block(true);
        for (unsigned i = 0; i < c.prefix; i++) {
            unsigned char b = static_cast<unsigned char>('a' + i % 26);
            w.sym(b);
            want[pos++] = b;
        }
        CodeAndExtra l = length_code(c.length, c.d64);
        CodeAndExtra d = distance_code(c.distance);
        w.sym(l.code).bits(l.extra, l.extra_bits);
        w.dist5(d.code).bits(d.extra, d.extra_bits);
        for (unsigned i = 0; i < c.length; i++, pos++)
            want[pos] = want[(pos - c.distance) & (WINDOW_SIZE - 1)];
        w.sym(256);
        Bytes stream = w.data();
        stream.insert(stream.end(), 24, 0xA5);
        Inflated r = inflate_memory(stream, c.d64, 1 << 20, 1, window.data());
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.out.size(), pos);
        ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), want.begin()));
        ASSERT_EQ(std::memcmp(work.output_window, want.data(), WINDOW_SIZE), 0);
    }
}

TEST(Inflate, MemoryModeWithoutRoomGives50) {
    EXPECT_EQ(inflate_memory(stored("hello"), false, 4).rc, 50);
    EXPECT_EQ(inflate_memory(stored("hello"), false, 5).rc, 0);
}

TEST(Inflate, FixedTablesAreKeptAndReleased) {
    Writer w;
    w.fixed_block(true).sym('q').sym(256);
    inflate_memory(w.data(), false);
    void *kept = run.fixed_literal_table;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(run.fixed_literal_table64, nullptr);
    inflate_memory(w.data(), true);
    EXPECT_NE(run.fixed_literal_table64, nullptr);
    free_inflate_fixed_tables();
    EXPECT_EQ(run.fixed_literal_table, nullptr);
    EXPECT_EQ(run.fixed_distance_table64, nullptr);
}

// ---- Differential check against the model ----

std::vector<unsigned> random_complete_lengths(std::mt19937 &gen, unsigned n, unsigned max_len) {
    std::vector<unsigned> leaves = {1, 1};
    while (leaves.size() < n) {
        size_t pick = gen() % leaves.size();
        if (leaves[pick] >= max_len)
            continue;
        leaves[pick]++;
        leaves.push_back(leaves[pick]);
    }
    std::shuffle(leaves.begin(), leaves.end(), gen);
    return leaves;
}

// A random stream: stored, fixed and dynamic blocks with random symbols.
Bytes random_stream(std::mt19937 &gen, bool d64) {
    BitWriter w;
    int blocks = 1 + static_cast<int>(gen() % 3);
    for (int b = 0; b < blocks; b++) {
        bool last = b == blocks - 1;
        unsigned kind = gen() % 5;
        if (kind == 0) {
            w.bits(last, 1).bits(0, 2).align();
            unsigned len = gen() % 300;
            w.bits(len, 16).bits(len ^ 0xFFFF, 16);
            for (unsigned i = 0; i < len; i++)
                w.bits(gen() & 0xFF, 8);
            continue;
        }
        std::vector<std::pair<unsigned, int>> lit, dist;
        unsigned nl = 257 + gen() % 30, nd = 1 + gen() % 30;
        if (kind == 1) {
            w.bits(last, 1).bits(1, 2);
            nl = 286;
            nd = d64 ? 32 : 30;
            for (unsigned s = 0; s < 288; s++)
                lit.push_back(fixed_code(s));
            for (unsigned s = 0; s < 32; s++)
                dist.push_back({s, 5});
        } else {
            std::vector<unsigned> ll = random_complete_lengths(gen, nl, 15);
            if (ll[256] == 0)
                ll[256] = 15;
            std::vector<unsigned> dl = nd == 1 ? std::vector<unsigned>{1}
                                               : random_complete_lengths(gen, nd, 15);
            DynamicHeader h = write_dynamic_header(w, last, ll, dl);
            lit = h.litlen;
            dist = h.distance;
        }
        unsigned symbols = gen() % 400;
        for (unsigned i = 0; i < symbols; i++) {
            unsigned s = gen() % 3 == 0 ? 257 + gen() % (nl - 257 > 0 ? nl - 257 : 1) : gen() % 256;
            if (s >= nl || lit[s].second == 0)
                continue;
            w.code(lit[s].first, lit[s].second);
            if (s < 256)
                continue;
            static const int lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                         3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
            int extra = (d64 && s == 285) ? 16 : lextra[s - 257];
            w.bits(gen() & low_bit_masks[extra], extra);
            unsigned d = gen() % nd;
            if (dist[d].second == 0)
                continue;
            w.code(dist[d].first, dist[d].second);
            int dextra = d < 4 ? 0 : static_cast<int>(d / 2 - 1);
            w.bits(gen() & low_bit_masks[dextra], dextra);
        }
        w.code(lit[256].first, lit[256].second);
    }
    return w.data();
}

void damage(std::mt19937 &gen, Bytes &s) {
    int changes = static_cast<int>(gen() % 4);
    for (int c = 0; c < changes && !s.empty(); c++) {
        size_t at = gen() % s.size();
        switch (gen() % 4) {
        case 0:
            s[at] ^= static_cast<unsigned char>(1u << (gen() % 8));
            break;
        case 1:
            s[at] = static_cast<unsigned char>(gen());
            break;
        case 2:
            s.resize(at);
            break;
        default:
            s.insert(s.begin() + static_cast<long>(at), static_cast<unsigned char>(gen()));
        }
    }
}

TEST(Inflate, AgreesWithModelOnGeneratedAndDamagedStreams) {
    std::mt19937 gen(4242);
    std::vector<unsigned char> window(WINDOW_SIZE);
    for (auto &b : window)
        b = static_cast<unsigned char>(gen());
    int outcomes[64] = {};
    // ORTEX_MODEL_ROUNDS raises the count for long runs by hand.
    const char *rounds_text = std::getenv("ORTEX_MODEL_ROUNDS");
    int rounds = rounds_text != nullptr ? std::atoi(rounds_text) : 3000;
    if (const char *seed_text = std::getenv("ORTEX_MODEL_SEED"))
        gen.seed(static_cast<unsigned>(std::atoi(seed_text)));
    for (int round = 0; round < rounds; round++) {
        bool d64 = round % 2 == 1;
        Bytes s = random_stream(gen, d64);
        damage(gen, s);
        // Some bytes after the stream, which must be read only as the model
        // reads them.
        Bytes input(s);
        for (int i = 0; i < 6; i++)
            input.push_back(static_cast<unsigned char>(gen()));
        size_t room = round % 7 == 0 ? gen() % 2000 : 1 << 22;
        int quiet = round % 3 == 0 ? 0 : 1;
        auto model = std::make_unique<InflateModel>();
        model->quiet = quiet;
        int want = model->run_model(input.data(), input.size(), room, d64, window.data());
        Inflated got = inflate_memory(input, d64, room, quiet, window.data());
        SCOPED_TRACE(round);
        ASSERT_EQ(got.rc, want);
        ASSERT_EQ(got.consumed, static_cast<long>(model->in_pos));
        ASSERT_EQ(got.notes, model->notes);
        if (want == 0 || want == 1 || want == 2) {
            ASSERT_TRUE(got.out == model->out);
        }
        outcomes[want < 64 ? want : 63]++;
        if (round % 5 == 0 && room == (1u << 22)) {
            // The same through 8 KiB blocks (the window starts cleared there).
            std::vector<unsigned char> zero(WINDOW_SIZE, 0);
            auto m2 = std::make_unique<InflateModel>();
            m2->quiet = 1;
            int want2 = m2->run_model(input.data(), input.size(), room, d64, zero.data());
            Inflated f = inflate_file(input, d64, static_cast<long>(gen() % INPUT_BLOCK_SIZE));
            ASSERT_EQ(f.rc, want2);
            ASSERT_EQ(f.consumed, static_cast<long>(m2->in_pos));
            if (want2 <= 2) {
                ASSERT_TRUE(f.out == m2->out);
            }
        }
    }
    // The generator must reach successes and every kind of failure.
    EXPECT_GT(outcomes[0], 100);
    EXPECT_GT(outcomes[1], 100);
    EXPECT_GT(outcomes[2], 10);
    EXPECT_GT(outcomes[50], 10);
}

}  // namespace
