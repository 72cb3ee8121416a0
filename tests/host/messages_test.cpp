// The control messages: listing, value replies, setting, matching, "active".

#include <cstdio>

#include "host_test.h"

namespace {

// Nine significant digits tell any two single-precision floats apart, and %g drops trailing zeros,
// so 1 prints as "1" and 0.25 as "0.25". Atoms that are not symbols are read as floats.
std::string text(const t_atom& a) {
    if (a.a_type == A_SYMBOL) return a.a_w.w_symbol->s_name;
    char buf[32];
    snprintf(buf, sizeof buf, "%.9g", a.a_w.w_float);
    return buf;
}

// Everything sent since the last call, one "selector atoms..." line each;
// every message must leave through the object's message outlet.
std::vector<std::string> replies(t_dorva* x) {
    std::vector<std::string> lines;
    for (const fakepd::Sent& m : fakepd::sent()) {
        EXPECT_EQ(m.outlet, x->ctl_out);
        std::string line = m.selector->s_name;
        for (const t_atom& a : m.atoms) line += " " + text(a);
        lines.push_back(line);
    }
    // Emptying the record is what makes the next call return only newer messages, so a test can
    // check one step at a time.
    fakepd::sent().clear();
    return lines;
}

// Drains the console as replies() drains the outlet, but keeps only the text. A test that also
// wants the error flag or the object must read fakepd::lines() before calling this.
std::vector<std::string> errors() {
    std::vector<std::string> lines;
    for (const fakepd::Line& l : fakepd::lines()) lines.push_back(l.text);
    fakepd::lines().clear();
    return lines;
}

using Lines = std::vector<std::string>;

}  // namespace

class Messages : public Host {
protected:
    // An object whose control table holds the given declarations.
    t_dorva* with_controls(std::function<void(UI*, float*)> declare) {
        t_dorva* x = make();
        Stub* p = new Stub;
        // Has to be set before install(), which calls buildUserInterface and so fills the table at
        // once. install() also runs init, which zeroes the cells, so controls start at 0 whatever
        // initial value they declare.
        p->declare = std::move(declare);
        stub = install(x, p);
        return x;
    }
    // The processor of the object made last by with_controls. The object holds it as its proc, so
    // tests use it only while that object exists.
    Stub* stub = nullptr;
};

TEST_F(Messages, BangListsEveryControlWithItsValueAndRange) {
    t_dorva* x = make();
    // After the type and path come the current value, the initial value, the minimum, the maximum
    // and the step. Setting pitch to 7 below therefore changes the first number and leaves the
    // initial 0 alone.
    const Lines listing = {"vslider /z-varmo/chunk 1 1 1 10000 1", "vslider /z-varmo/pitch 0 0 -120 120 1"};
    send(x, "bang");
    EXPECT_EQ(replies(x), listing);
    send(x, "bang", {F(1), S("x")});
    EXPECT_EQ(replies(x), listing);
    for (const fakepd::Sent& m : fakepd::sent()) EXPECT_EQ(m.atoms[0].a_type, A_SYMBOL);

    send(x, "pitch", {F(7)});
    send(x, "bang");
    EXPECT_EQ(replies(x), (Lines{listing[0], "vslider /z-varmo/pitch 7 0 -120 120 1"}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(Messages, ListingNamesEachTypeAndSkipsWhatCannotBeListed) {
    t_dorva* x = with_controls([](UI* ui, float* c) {
        ui->addButton("b", &c[0]);
        ui->addToggleButton("t", &c[1]);
        ui->addCheckButton("c", &c[2]);
        ui->addHorizontalSlider("h", &c[3], 0.5f, 0, 2, 0.25f);
        ui->addNumEntry("n", &c[4], 3, 1, 5, 1);
        ui->addVerticalBargraph("vb", &c[5], -1, 1);
        ui->addHorizontalBargraph("hb", &c[6], 0, 4);
        ui->addVerticalSlider("nocell", nullptr, 0, 0, 1, 1);
    });
    // Written straight into the cell so that the current value, 0.75, differs from the initial 0.5
    // and the listing shows which comes first.
    stub->cells[3] = 0.75f;
    // Both extra entries start as copies of the valid first one, so a single defect keeps each out
    // of the listing: the type code in entry 8, the null path in entry 9.
    ControlEntry unlisted = x->ui->controls[0];
    unlisted.type = 8;
    // A type code without a symbol, and a path that could not be copied.
    x->ui->controls = (ControlEntry*)realloc(x->ui->controls, 10 * sizeof(ControlEntry));
    x->ui->controls[8] = unlisted;
    // A copy of its own, so that no two entries hold the same path pointer.
    x->ui->controls[8].path = strdup("/unlisted");
    x->ui->controls[9] = x->ui->controls[0];
    x->ui->controls[9].path = nullptr;
    // The two entries were written past the eight declared ones without the add functions, so the
    // count has to be raised by hand.
    x->ui->control_count = 10;

    send(x, "bang");
    EXPECT_EQ(replies(x), (Lines{
                              "button /b 0 0 0 1 1",
                              "checkbox /t 0 0 0 1 1",
                              "checkbox /c 0 0 0 1 1",
                              "hslider /h 0.75 0.5 0 2 0.25",
                              "nentry /n 0 3 1 5 1",
                              "vbargraph /vb 0 0 -1 1 0",
                              "hbargraph /hb 0 0 0 4 0",
                          }));
}

TEST_F(Messages, ValueRepliesAndSettingByPathOrTail) {
    t_dorva* x = make();
    z_varmo* p = static_cast<z_varmo*>(x->proc);
    send(x, "chunk");
    EXPECT_EQ(replies(x), Lines{"/z-varmo/chunk 1"});
    send(x, "/z-varmo/pitch", {F(12)});
    EXPECT_EQ(p->pitch, 12.0f);
    EXPECT_TRUE(replies(x).empty());
    send(x, "pitch", {F(500)});  // no range applied
    EXPECT_EQ(p->pitch, 500.0f);
    // A_DEFFLOAT must be accepted as a value just like a plain float.
    t_atom deffloat = F(3.5f);
    deffloat.a_type = A_DEFFLOAT;
    send(x, "z-varmo/chunk", {deffloat});
    EXPECT_EQ(p->chunk, 3.5f);
    send(x, "z-varmo/pitch");
    EXPECT_EQ(replies(x), Lines{"/z-varmo/pitch 500"});
    EXPECT_TRUE(errors().empty());
}

// A selector without the full path matches only if it starts right after a slash. "unk" and
// "varmo/chunk" are tails of the path but begin inside a segment, and "/chunk" fails because the
// character before it is the "o" of z-varmo. For the same reason "/z-varmo/chunk" stops matching
// once the instance name stands in front.
TEST_F(Messages, SelectorsMatchTheWholePathOrItsLastSegments) {
    struct Case {
        const char* instance;  // null: none
        const char* selector;
        bool matches;
    } cases[] = {
        {nullptr, "chunk", true},
        {nullptr, "z-varmo/chunk", true},
        {nullptr, "/z-varmo/chunk", true},
        {nullptr, "Chunk", false},
        {nullptr, "unk", false},
        {nullptr, "varmo/chunk", false},
        {nullptr, "/chunk", false},
        {nullptr, "z-varmo", false},
        {nullptr, "/z-varmo/chunk/", false},
        {"left", "chunk", true},
        {"left", "z-varmo/chunk", true},
        {"left", "left/z-varmo/chunk", true},
        {"left", "/left/z-varmo/chunk", true},
        {"left", "/z-varmo/chunk", false},
        {"left", "eft/z-varmo/chunk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instance ? c.instance : "-") + " " + c.selector);
        t_dorva* x = c.instance ? make({S(c.instance)}) : make();
        send(x, c.selector);
        Lines got = replies(x);
        if (c.matches)
            EXPECT_EQ(got, Lines{std::string(c.instance ? "/left" : "") + "/z-varmo/chunk 1"});
        else
            EXPECT_TRUE(got.empty());
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(Messages, EveryMatchingEntryIsHandledInTableOrder) {
    t_dorva* x = with_controls([](UI* ui, float* c) {
        ui->openVerticalBox("a");
        ui->addVerticalSlider("gain", &c[0], 0, 0, 1, 0);
        ui->closeBox();
        ui->openVerticalBox("b");
        ui->addVerticalSlider("gain", &c[1], 0, 0, 1, 0);
        ui->closeBox();
    });
    stub->cells[1] = 0.25f;
    send(x, "gain");
    EXPECT_EQ(replies(x), (Lines{"/a/gain 0", "/b/gain 0.25"}));
    send(x, "gain", {F(0.5f)});
    EXPECT_EQ(stub->cells[0], 0.5f);
    EXPECT_EQ(stub->cells[1], 0.5f);
    // One more segment is enough to single out the first control; the second keeps its 0.5.
    send(x, "a/gain", {F(0.75f)});
    EXPECT_EQ(stub->cells[0], 0.75f);
    EXPECT_EQ(stub->cells[1], 0.5f);

    // The empty selector matches every entry that has a path.
    send(x, "");
    EXPECT_EQ(replies(x), (Lines{"/a/gain 0.75", "/b/gain 0.5"}));
    send(x, "", {F(2)});
    EXPECT_EQ(stub->cells[0], 2.0f);
    EXPECT_EQ(stub->cells[1], 2.0f);
    EXPECT_TRUE(replies(x).empty());
    send(x, "", {S("x")});
    EXPECT_EQ(errors(), (Lines{"[dorva] z_varmo~: bad control argument: ", "[dorva] z_varmo~: bad control argument: "}));
}

TEST_F(Messages, BadArgumentsPrintOneErrorPerMatchedControl) {
    for (const char* instance : {"", "left"}) {
        SCOPED_TRACE(instance);
        t_dorva* x = *instance ? make({S(instance)}) : make();
        // The line carries the object's label, instance name included, and the selector as it was
        // sent, not the full path of the control.
        const std::string line = std::string("[dorva] z_varmo~") + (*instance ? " left" : "") +
                                 ": bad control argument: pitch";
        // A single argument of the wrong type, then two arguments that would each be valid alone:
        // a control takes exactly one float.
        for (const std::vector<t_atom>& args : {std::vector<t_atom>{S("x")}, std::vector<t_atom>{F(1), F(2)}}) {
            send(x, "pitch", args);
            EXPECT_EQ(static_cast<z_varmo*>(x->proc)->pitch, 0.0f);
            EXPECT_TRUE(replies(x).empty());
            ASSERT_EQ(fakepd::lines().size(), 1u);
            EXPECT_TRUE(fakepd::lines()[0].error);
            EXPECT_EQ(fakepd::lines()[0].object, x);
            // Comes last because errors() empties the lines that the checks above read.
            EXPECT_EQ(errors(), Lines{line});
        }
    }
}

TEST_F(Messages, UnknownSelectorsAreIgnoredSilently) {
    t_dorva* x = make();
    // Near misses for both kinds of match: tails that begin inside a segment, a wrong capital and
    // a cut-off "active". Each is also sent with 0, which would switch the object off if it were
    // taken for "active".
    for (const char* s : {"unk", "varmo/chunk", "foo", "Active", "activ"}) {
        send(x, s);
        send(x, s, {F(0)});
    }
    EXPECT_TRUE(replies(x).empty());
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(x->active, 1);
    EXPECT_EQ(x->fade_left, 0);
}

TEST_F(Messages, ActiveRepliesAndSwitchesWithACrossfade) {
    struct Case {
        std::vector<t_atom> args;
        int32_t active;  // after the message
        bool starts_fade;
    } cases[] = {
        {{F(0)}, 0, true},         {{F(0.9f)}, 0, true},       {{F(-0.9f)}, 0, true},
        {{F(-1)}, -1, true},       {{F(1)}, 1, true},          {{F(1e10f)}, INT32_MIN, true},
        {{F(1), F(2)}, 1, false},  {{S("x")}, 1, false},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that active starts at 1 and no earlier fade is still
        // counting.
        t_dorva* x = make();
        send(x, "active");
        EXPECT_EQ(replies(x), Lines{"active 1"});
        send(x, "active", c.args);
        EXPECT_EQ(x->active, c.active);
        // 68 is the fade_blocks of an object created without a rate: 44100 / 640, fraction
        // dropped.
        EXPECT_EQ(x->fade_left, c.starts_fade ? 68 : 0);
        EXPECT_TRUE(replies(x).empty());
        send(x, "active");
        // The expected text is made by the same text() as the reply, since INT32_MIN has ten
        // digits and %.9g prints it rounded, in exponent form.
        EXPECT_EQ(replies(x), Lines{"active " + text(F(t_float(c.active)))});
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(Messages, ControlsTakeTheirMessagesBeforeTheBangAndActiveRules) {
    t_dorva* x = with_controls([](UI* ui, float* c) {
        ui->addVerticalSlider("bang", &c[0], 0, 0, 1, 0);
        ui->addVerticalSlider("active", &c[1], 0, 0, 1, 0);
        ui->addVerticalSlider("active", nullptr, 0, 0, 1, 0);
    });
    send(x, "bang");  // always a listing; the entry without a cell is not listed
    EXPECT_EQ(replies(x), (Lines{"vslider /bang 0 0 0 1 0", "vslider /active 0 0 0 1 0"}));
    // The plain word is taken by the listing, so the full path with its slash is the way to reach
    // a control named "bang".
    send(x, "/bang", {F(0.5f)});
    EXPECT_EQ(stub->cells[0], 0.5f);

    // The control with a cell takes "active"; the one without replies nothing
    // but still counts as taken, and rejects a value.
    send(x, "active");
    EXPECT_EQ(replies(x), Lines{"/active 0"});
    send(x, "active", {F(0)});
    // The first entry accepted the 0, which is enough to keep the message from the bypass even
    // though the second entry printed an error.
    EXPECT_EQ(x->active, 1);
    EXPECT_EQ(x->fade_left, 0);
    EXPECT_EQ(errors(), Lines{"[dorva] z_varmo~: bad control argument: active"});
    // Rejected by both: the bypass rule runs, and ignores a symbol.
    send(x, "active", {S("x")});
    // One error from each entry and none from the bypass rule, which would have added a third line
    // if it complained.
    EXPECT_EQ(errors().size(), 2u);
    EXPECT_EQ(x->active, 1);
}

TEST_F(Messages, EntryWithoutCellKeepsAQueryFromTheActiveRule) {
    t_dorva* x = with_controls([](UI* ui, float*) { ui->addVerticalSlider("active", nullptr, 0, 0, 1, 0); });
    send(x, "active");
    EXPECT_TRUE(replies(x).empty());
    EXPECT_TRUE(errors().empty());
    // A value it rejects, so the bypass takes it.
    send(x, "active", {F(0)});
    // The entry has already printed its error by the time the bypass rule accepts the same
    // message, so a switch that works can still leave a line on the console.
    EXPECT_EQ(errors(), Lines{"[dorva] z_varmo~: bad control argument: active"});
    EXPECT_EQ(x->active, 0);
    EXPECT_EQ(x->fade_left, 68);
}

TEST_F(Messages, EmptyTableStillHasTheBypass) {
    t_dorva* x = with_controls([](UI*, float*) {});
    send(x, "bang");
    send(x, "");
    EXPECT_TRUE(replies(x).empty());
    send(x, "active");
    EXPECT_EQ(replies(x), Lines{"active 1"});
}

// Replies are delivered at once: a patch may answer the first listing
// message with a message back into the object before the second is sent.
TEST_F(Messages, NestedMessageDuringAListingShowsInTheRepliesThatFollow) {
    t_dorva* x = make();
    int seen = 0;
    x->ctl_out->receiver = [&](t_symbol*, int, t_atom* argv) {
        // The counter must be tested first. The nested reply below comes back into this receiver
        // with a float as its first atom, and reading that as a symbol would be invalid. It also
        // stops the answer from repeating: seen is 0 only for the first listing message, 1 for the
        // nested reply and 2 for the second listing message.
        if (seen++ == 0 && std::string(argv[0].a_w.w_symbol->s_name) == "/z-varmo/chunk") {
            send(x, "pitch", {F(9)});
            send(x, "chunk");  // a nested reply, sent between the two listing messages
        }
    };
    send(x, "bang");
    // The pitch line shows 9, so each value is read when its own message is built, not gathered
    // before the listing starts.
    EXPECT_EQ(replies(x), (Lines{"vslider /z-varmo/chunk 1 1 1 10000 1", "/z-varmo/chunk 1",
                                 "vslider /z-varmo/pitch 9 0 -120 120 1"}));
}
