/*
 * Tests the command dispatcher and the Args reader. Unknown names and malformed or raw-byte
 * payloads are refused with fixed text. request_cancel answers whether a send was registered. Each
 * typed argument reader accepts and refuses values, and the duplicate-name check on command tables
 * is run. Replies are compared as the exact values the page would receive.
 */
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "args.hpp"
#include "command_table.hpp"
#include "state.hpp"

namespace korvane::desktop {
namespace {

using testing::RecordingApp;

TEST(Dispatch, UnknownNamesAreRefusedWithTheNameAsSent) {
  AppState state;
  RecordingApp app;
  // Names match exactly, so a different case, a trailing space, a prefix and the empty name are
  // all unknown.
  for (const char* name : {"no_such_command", "Settings_Get", "settings_get ", "settings", ""}) {
    const Reply r = dispatch(state, app, name, "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, std::string("Command ") + name + " not found");
    EXPECT_FALSE(is_command(name));
    // The raw-payload path refuses unknown names with the same text.
    EXPECT_EQ(dispatch_bytes(state, app, name).value, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatch, MalformedArgumentsAreRefusedBeforeTheHandlerRuns) {
  AppState state;
  RecordingApp app;
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // Keys are case-sensitive, and a top-level JSON array has no keys, so its sendId is reported as
  // missing.
  const Case cases[] = {
      {"request_cancel", "{}",
       "invalid args `sendId` for command `request_cancel`: command request_cancel missing required key sendId"},
      {"request_cancel", R"({"sendid":"x"})",
       "invalid args `sendId` for command `request_cancel`: command request_cancel missing required key sendId"},
      {"request_cancel", R"({"sendId":null})",
       "invalid args `sendId` for command `request_cancel`: invalid type: null, expected a string"},
      {"request_cancel", R"({"sendId":5})",
       "invalid args `sendId` for command `request_cancel`: invalid type: integer `5`, expected a string"},
      {"request_cancel", R"({"sendId":["x"]})",
       "invalid args `sendId` for command `request_cancel`: invalid type: sequence, expected a string"},
      {"request_cancel", R"({"sendId":{"a":1}})",
       "invalid args `sendId` for command `request_cancel`: invalid type: map, expected a string"},
      {"request_cancel", R"({"sendId":true})",
       "invalid args `sendId` for command `request_cancel`: invalid type: boolean `true`, expected a string"},
      {"request_cancel", "[\"x\"]",
       "invalid args `sendId` for command `request_cancel`: command request_cancel missing required key sendId"},
      {"collections_root_set", R"({"root":1.5})",
       "invalid args `root` for command `collections_root_set`: invalid type: floating point `1.5`, expected a string"},
      {"collections_root_set", R"({"Root":"/x"})",
       "invalid args `root` for command `collections_root_set`: command collections_root_set missing required key root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const Reply r = dispatch(state, app, c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.reply);
  }
}

TEST(Dispatch, ARawBytePayloadIsRefusedForTheFirstDeclaredKey) {
  AppState state;
  RecordingApp app;
  // With a raw-byte payload, the refusal names the first key the command reads.
  EXPECT_EQ(dispatch_bytes(state, app, "request_cancel").value,
            "invalid args `sendId` for command `request_cancel`: command request_cancel expected a value for key "
            "sendId but the IPC call used a bytes payload");
  EXPECT_EQ(dispatch_bytes(state, app, "collections_root_set").value,
            "invalid args `root` for command `collections_root_set`: command collections_root_set expected a value "
            "for key root but the IPC call used a bytes payload");
}

TEST(Dispatch, RequestCancelAnswersWhetherASendWasRunning) {
  AppState state;
  RecordingApp app;
  // With nothing registered under a, the answer is false.
  EXPECT_EQ(dispatch(state, app, "request_cancel", R"({"sendId":"a"})").value, false);
  // Registering a gives request_cancel something to find. The extra key is ignored, the reply is
  // true, and the receiver is marked done.
  const CancelReceiver running = state.inflight.register_("a");
  const Reply r = dispatch(state, app, "request_cancel", R"({"sendId":"a","extra":[1]})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, true);
  EXPECT_TRUE(running.done());
  // A second cancel finds nothing, so the first one removed the registration.
  EXPECT_EQ(dispatch(state, app, "request_cancel", R"({"sendId":"a"})").value, false);
}

TEST(Args, DecodesEveryArgumentTypeWithTheReadersMessages) {
  // Values chosen around the limits: 70000 exceeds u16, 65535 fits, -1 fails u64, and
  // 18446744073709551615 is the u64 maximum.
  const Args args("mock_start", R"({"port":70000,"zero":0,"max":65535,"neg":-1,"big":18446744073709551615,
    "text":"5","float":1.5,"null":null,"yes":true,"map":{"b":"2","a":"1"},"badmap":{"a":1}})");
  const auto refusal = [](const char* key, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `mock_start`: " + reason;
  };
  EXPECT_EQ(args.port("port").error(), refusal("port", "invalid value: integer `70000`, expected u16"));
  EXPECT_EQ(args.port("zero").value(), 0);
  EXPECT_EQ(args.port("max").value(), 65535);
  EXPECT_EQ(args.port("text").error(), refusal("text", "invalid type: string \"5\", expected u16"));
  EXPECT_EQ(args.count("neg").error(), refusal("neg", "invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(args.count("big").value(), 18446744073709551615ull);
  EXPECT_EQ(args.count("float").error(), refusal("float", "invalid type: floating point `1.5`, expected u64"));
  EXPECT_EQ(args.count("null").error(), refusal("null", "invalid type: null, expected u64"));
  // The optional readers treat null and an absent key alike as nullopt, but still refuse a wrong
  // type.
  EXPECT_EQ(args.optional_count("null").value(), std::nullopt);
  EXPECT_EQ(args.optional_count("absent").value(), std::nullopt);
  EXPECT_EQ(args.optional_count("zero").value(), 0u);
  EXPECT_EQ(args.optional_count("text").error(), refusal("text", "invalid type: string \"5\", expected u64"));
  EXPECT_EQ(args.optional_text("null").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("absent").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("text").value(), "5");
  EXPECT_EQ(args.optional_text("yes").error(), refusal("yes", "invalid type: boolean `true`, expected a string"));
  EXPECT_EQ(args.boolean("yes").value(), true);
  EXPECT_EQ(args.boolean("text").error(), refusal("text", "invalid type: string \"5\", expected a boolean"));
  EXPECT_EQ(args.boolean("absent").error(),
            refusal("absent", "command mock_start missing required key absent"));
  EXPECT_EQ(args.text_map("map").value(), (text::TextMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(args.text_map("badmap").error(), refusal("badmap", "invalid type: integer `1`, expected a string"));
  // A null map is refused by text_map, not read as empty.
  EXPECT_EQ(args.text_map("null").error(), refusal("null", "invalid type: null, expected a map"));
  // Text is taken exactly as sent.
  EXPECT_EQ(Args("c", R"({"t":"  a\u0000b "})").text("t").value(), std::string("  a\0b ", 6));
}

TEST(Args, RecordArgumentsUseTheRecordsReaders) {
  const Args args("tls_profile_save", R"({"profile":{"domain":"a.test","certificatePath":"/c"},"list":[[],{}]})");
  // A record reader reports the first missing field it meets.
  EXPECT_EQ(args.required<TlsProfile>("profile", decode_tls_profile).error(),
            "invalid args `profile` for command `tls_profile_save`: missing field `privateKeyPath`");
  EXPECT_EQ(args.optional<SyncConfigDto>("absent", decode_sync_config).value(), std::nullopt);
  // decode_list applies the record reader to each element. The first element, an empty array, is
  // read as a TlsProfile of length 0 where 4 elements are required.
  EXPECT_EQ((args.required<std::vector<TlsProfile>>("list", decode_list<TlsProfile, decode_tls_profile>).error()),
            "invalid args `list` for command `tls_profile_save`: invalid length 0, expected struct TlsProfile with 4 "
            "elements");
}

TEST(Dispatch, ATableWithOneNameTwiceIsRefusedAtStart) {
  // A handler that always succeeds; only the names matter here.
  const Handler run = [](AppState&, AppHandle&, const Args&) { return Reply(true, nullptr); };
  struct Case {
    const char* name;
    std::vector<Commands> groups;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"distinct names", {{{"a", run}, {"b", run}}, {{"c", run}}}, nullptr},
      {"twice in one group", {{{"a", run}, {"a", run}}}, "command a is listed twice"},
      {"once in each of two groups", {{{"a", run}}, {{"b", run}, {"a", run}}}, "command a is listed twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Duplicates are found both within one group and across groups.
    const auto checked = check_unique_names(c.groups);
    if (!c.refusal) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.refusal);
    }
  }
  // The real command table must pass the same check.
  EXPECT_TRUE(check_command_table()) << check_command_table().error();
}

}  // namespace
}  // namespace korvane::desktop
