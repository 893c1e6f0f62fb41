// Messages held back: while work.log is set, show_message and show_text
// append to the log instead of printing, and replay_log prints what was
// added since its last call, in order, with the flags each text was shown
// with.  A dropped log prints nothing.  A question from a thread that holds
// its texts asks run.question_gate first; when the gate refuses, the
// question is not shown and the answer meets the end of input.  System
// error texts ("what: " and errno's text) are held like any other.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/run_state.h"
#include "console/console.h"
#include "extract/extract.h"

namespace {

struct Shown {
    unsigned flags;
    std::string text;
    bool operator==(const Shown &other) const {
        return flags == other.flags && text == other.text;
    }
};

std::vector<Shown> &shown() {
    static std::vector<Shown> texts;
    return texts;
}

int record(RunState *, unsigned char *text, size_t length, unsigned flags) {
    shown().push_back({flags, std::string(reinterpret_cast<char *>(text), length)});
    return 0;
}

std::string describe(const std::vector<Shown> &texts) {
    std::string out;
    for (const Shown &s : texts)
        out += "[" + std::to_string(s.flags) + "] \"" + s.text.substr(0, 60) + "\"\n";
    return out;
}

// Each test starts with a fresh run state whose texts are recorded.
class HeldMessages : public ::testing::Test {
  protected:
    void SetUp() override {
        init_run_state();
        run.message_hook = record;
        shown().clear();
    }
    void TearDown() override {
        work.log = nullptr;
        clear_log(&log);
        run.question_gate = nullptr;
    }
    MemberLog log{};
};

// A text and how it is shown: through show_message ("%s" of the text) or
// through show_text.
struct TextCase {
    unsigned flags;
    std::string text;
    bool formatted;
};

void show(const TextCase &c) {
    if (c.formatted)
        show_message(c.flags, "%s", c.text.c_str());
    else
        show_text(c.flags, c.text.c_str());
}

const std::vector<TextCase> &text_cases() {
    static const std::vector<TextCase> cases = {
        {MSG_ERROR | MSG_TO_STDERR | MSG_FRESH_LINE, "error:  bad header\n", true},
        {0, "    testing: a.txt                   OK\n", false},
        {MSG_ADD_NEWLINE, "no newline yet", true},
        {MSG_WARNING | MSG_TO_STDERR, "", false},  // an empty text is a record too
        {MSG_SYSTEM_ERROR, "write: No space left on device\n", false},
        {0, std::string(5000, 'l') + "\n", true},
        {MSG_TO_STDERR, "last\n", false},
    };
    return cases;
}

std::vector<Shown> expected(size_t from, size_t to) {
    std::vector<Shown> out;
    for (size_t i = from; i < to; i++)
        out.push_back({text_cases()[i].flags, text_cases()[i].text});
    return out;
}

}  // namespace

TEST_F(HeldMessages, ReplayPrintsEachTextOnceInOrderWithItsFlags) {
    const size_t split = 4;  // replayed after the first four, then the rest
    work.log = &log;
    for (size_t i = 0; i < split; i++)
        show(text_cases()[i]);
    EXPECT_TRUE(shown().empty()) << "held texts were printed:\n" << describe(shown());

    replay_log(&log);
    EXPECT_EQ(shown(), expected(0, split)) << describe(shown());
    replay_log(&log);  // nothing new: nothing printed
    EXPECT_EQ(shown(), expected(0, split)) << describe(shown());

    for (size_t i = split; i < text_cases().size(); i++)
        show(text_cases()[i]);
    EXPECT_EQ(shown().size(), split);
    shown().clear();
    replay_log(&log);
    EXPECT_EQ(shown(), expected(split, text_cases().size())) << describe(shown());
    replay_log(&log);
    EXPECT_EQ(shown(), expected(split, text_cases().size())) << describe(shown());

    // A cleared log is empty and takes texts again.
    clear_log(&log);
    work.log = &log;
    show(text_cases()[1]);
    shown().clear();
    replay_log(&log);
    EXPECT_EQ(shown(), expected(1, 2)) << describe(shown());
}

TEST_F(HeldMessages, WithoutALogTextsArePrintedAtOnce) {
    for (const TextCase &c : text_cases()) {
        shown().clear();
        show(c);
        ASSERT_EQ(shown().size(), 1u) << c.text;
        EXPECT_EQ(shown()[0], (Shown{c.flags, c.text}));
    }
    EXPECT_EQ(log.length, 0u);
}

// The printer may add a newline in place: a replayed text at the bound of
// the message buffer still gets it, and whatever text the buffer held
// before does not leak into it.
TEST_F(HeldMessages, ReplayedTextAtTheBoundGetsItsNewlineFromThePrinter) {
    run.message_hook = print_message;
    std::string longest(MESSAGE_BUFFER_SIZE + 100, 'x');
    work.log = &log;
    show_message(MSG_ADD_NEWLINE, "%s", longest.c_str());  // cut to the bound
    show_text(MSG_ADD_NEWLINE, "short");
    work.log = nullptr;

    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    fflush(stdout);
    int saved = dup(1);
    dup2(fileno(file), 1);
    replay_log(&log);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    rewind(file);
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0)
        out.append(buf, n);
    fclose(file);
    EXPECT_EQ(out, std::string(MESSAGE_BUFFER_SIZE - 2, 'x') + "\nshort\n");
}

TEST_F(HeldMessages, DroppedLogPrintsNothing) {
    struct {
        const char *what;
        size_t replayed_before;  // texts printed before the log is dropped
    } cases[] = {{"dropped before any replay", 0}, {"dropped after a replay", 2}};
    for (const auto &c : cases) {
        shown().clear();
        clear_log(&log);
        work.log = &log;
        for (size_t i = 0; i < c.replayed_before; i++)
            show(text_cases()[i]);
        replay_log(&log);
        for (size_t i = c.replayed_before; i < text_cases().size(); i++)
            show(text_cases()[i]);
        log.dropped = 1;
        size_t length = log.length;
        show_text(0, "after the drop\n");
        EXPECT_EQ(log.length, length) << c.what << ": a dropped log takes no more texts";
        replay_log(&log);
        replay_log(&log);
        EXPECT_EQ(shown(), expected(0, c.replayed_before)) << c.what << "\n" << describe(shown());
    }
}

TEST_F(HeldMessages, SystemErrorTextIsWhatThenErrnoText) {
    const int errors[] = {ENOSPC, EIO, EACCES, ENOENT, EROFS};
    for (bool held : {false, true}) {
        for (int error : errors) {
            shown().clear();
            clear_log(&log);
            work.log = held ? &log : nullptr;
            errno = error;
            show_system_error("output.bin");
            work.log = nullptr;
            std::string want = std::string("output.bin: ") + std::strerror(error) + "\n";
            if (held) {
                EXPECT_TRUE(shown().empty()) << want;
                replay_log(&log);
            }
            ASSERT_EQ(shown().size(), 1u) << want;
            EXPECT_EQ(shown()[0], (Shown{MSG_SYSTEM_ERROR, want})) << held;
        }
    }
}

// ---- Questions from a thread whose texts are held back.

namespace {

bool gate_allows;
int gate_calls;

// The gate as the engine's works: it prints what is held and lets the
// question through, or it refuses every question from now on.
bool recording_gate(RunState *state) {
    gate_calls++;
    shown().push_back({0, "<gate>"});
    if (!gate_allows) {
        state->questions_refused = 1;
        return false;
    }
    // The replay goes through the message buffer the question is in.
    replay_log(work.log);
    work.log = nullptr;
    return true;
}

// Standard input reads from a pipe holding text for the call's length.
class InputFrom {
  public:
    explicit InputFrom(const std::string &text) {
        int in[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(in[1]);
        saved_ = dup(0);
        dup2(in[0], 0);
        close(in[0]);
        clearerr(stdin);
    }
    ~InputFrom() {
        dup2(saved_, 0);
        close(saved_);
        clearerr(stdin);
    }

  private:
    int saved_ = -1;
};

}  // namespace

TEST_F(HeldMessages, QuestionAsksTheGateFirst) {
    const unsigned question_flags = MSG_ERROR | MSG_QUESTION | MSG_FRESH_LINE | MSG_TO_STDERR;
    const std::string held_text = "  inflating: earlier/member/with/a/long/name.txt  \n";
    const std::string question = "replace a.txt? [y]es, [n]o: ";
    struct {
        const char *what;
        bool allows;
        std::vector<Shown> shown;      // printed up to the answer
        std::vector<Shown> left_held;  // what a replay of the log prints after
        int answered;
        char first_answer_char;
    } cases[] = {
        {"gate lets it through", true,
         {{0, "<gate>"}, {0, held_text}, {question_flags, question}}, {}, 1, 'y'},
        {"gate refuses", false, {{0, "<gate>"}}, {{0, held_text}}, 0, '\0'},
    };
    for (const auto &c : cases) {
        shown().clear();
        clear_log(&log);
        run.questions_refused = 0;
        run.question_gate = recording_gate;
        gate_allows = c.allows;
        gate_calls = 0;
        InputFrom input("y\n");
        work.log = &log;
        show_text(0, held_text.c_str());
        show_message(question_flags, "replace %s? [y]es, [n]o: ", "a.txt");
        int answered = read_answer(9);
        EXPECT_EQ(gate_calls, 1) << c.what;
        EXPECT_EQ(shown(), c.shown) << c.what << "\n" << describe(shown());
        EXPECT_EQ(answered, c.answered) << c.what;
        EXPECT_EQ(run.answer[0], c.first_answer_char) << c.what;
        EXPECT_EQ(run.questions_refused, c.allows ? 0 : 1) << c.what;
        // A refused question is not held either.
        shown().clear();
        replay_log(&log);
        EXPECT_EQ(shown(), c.left_held) << c.what << "\n" << describe(shown());
        work.log = nullptr;
    }
}

TEST_F(HeldMessages, QuestionWithoutALogIsShownWithoutTheGate) {
    run.question_gate = recording_gate;
    gate_calls = 0;
    show_message(MSG_QUESTION | MSG_TO_STDERR, "password: ");
    EXPECT_TRUE(may_ask_question());
    EXPECT_EQ(gate_calls, 0);
    EXPECT_EQ(shown(), (std::vector<Shown>{{MSG_QUESTION | MSG_TO_STDERR, "password: "}}));
}

TEST_F(HeldMessages, MayAskQuestionGivesTheGatesAnswerWhileHolding) {
    run.question_gate = recording_gate;
    for (bool allows : {true, false}) {
        clear_log(&log);
        run.questions_refused = 0;
        gate_allows = allows;
        gate_calls = 0;
        work.log = &log;
        show_text(0, "held\n");
        shown().clear();
        EXPECT_EQ(may_ask_question(), allows);
        EXPECT_EQ(gate_calls, 1);
        // Let through: what was held is printed before the prompt comes.
        std::vector<Shown> want = {{0, "<gate>"}};
        if (allows)
            want.push_back({0, "held\n"});
        EXPECT_EQ(shown(), want) << describe(shown());
        work.log = nullptr;
    }
}
