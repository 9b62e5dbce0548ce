/*
 * Tests the token and its comparison, the parsing of the Bearer header, the life of sessions, the
 * check of the Host header and the writing of the secret file. Most tests run a table of named
 * cases, and the name is printed with a failure. Session times are computed from one starting
 * point and passed in, so twelve idle hours are tested without waiting.
 */
#include "admin/admin_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "tests/testing/work_dir.h"

namespace vorlyn::admin {
namespace {

// As long as a real token, so that wrong credentials of the same length are refused for their
// contents and not for their size.
const std::string kToken(64, 'a');

// Differences at the first and at the last byte are both covered, as a comparison that stops early
// or one byte short would miss one of them. Two empty texts count as equal, which is why
// CheckAdminAccess refuses an empty token by itself.
TEST(AdminAccessTest, TokensEqualOnlyWhenAllBytesAndTheLengthMatch) {
  struct Case {
    const char* name;
    std::string a, b;
    bool want;
  } cases[] = {
      {"same", "abc123", "abc123", true},
      {"last byte differs", "abc123", "abc124", false},
      {"first byte differs", "xbc123", "abc123", false},
      {"prefix", "abc12", "abc123", false},
      {"longer", "abc1234", "abc123", false},
      {"both empty", "", "", true},
      {"one empty", "", "abc", false},
      {"case differs", "ABC", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TokensEqual(c.a, c.b), c.want) << c.name;
  }
}

// An empty result stands for every header of another form. "Bearer " with nothing after it gives
// the same result as a missing header.
TEST(AdminAccessTest, BearerCredentialIsTheValueOfABearerHeader) {
  struct Case {
    const char* name;
    const char* header;
    std::string want;
  } cases[] = {
      {"bearer", "Bearer abc", "abc"},
      {"scheme in other case", "bEARER abc", "abc"},
      {"blanks around", "  Bearer  abc \t", "abc"},
      {"other scheme", "Basic abc", ""},
      {"no scheme", "abc", ""},
      {"scheme only", "Bearer ", ""},
      {"scheme glued to the value", "Bearerabc", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BearerCredential(c.header), c.want) << c.name;
  }
}

// Only the Authorization header proves anything: the check takes no cookie at all, so a
// cookie that a browser hands to another port of the host is worth nothing.
TEST(AdminAccessTest, RequestNeedsTheTokenOrASessionSecretAsBearer) {
  // One session list serves all cases, so the opened session has to survive the refused attempts
  // before and after its own case.
  AdminSessions sessions;
  const auto now = AdminSessions::Clock::now();
  // The case table below is built from this id, so it has to be opened first. The length is
  // asserted because an empty id would make the session cases meaningless.
  const std::string session = sessions.Open(now);
  ASSERT_EQ(session.size(), 64u);
  std::string upper = session;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string token;
    std::string authorization;
    AdminAccess want;
  } cases[] = {
      {"nothing", kToken, "", AdminAccess::kDenied},
      {"the token", kToken, "Bearer " + kToken, AdminAccess::kToken},
      {"scheme in other case", kToken, "bearer " + kToken, AdminAccess::kToken},
      {"a session's secret", kToken, "Bearer " + session, AdminAccess::kSession},
      {"wrong", kToken, "Bearer " + std::string(64, 'b'), AdminAccess::kDenied},
      {"token truncated", kToken, "Bearer " + kToken.substr(1), AdminAccess::kDenied},
      {"session secret truncated", kToken, "Bearer " + session.substr(1), AdminAccess::kDenied},
      {"session secret with a byte more", kToken, "Bearer " + session + "0",
       AdminAccess::kDenied},
      {"session secret in other case", kToken, "Bearer " + upper, AdminAccess::kDenied},
      {"basic scheme", kToken, "Basic " + kToken, AdminAccess::kDenied},
      {"bare token", kToken, kToken, AdminAccess::kDenied},
      {"bare session secret", kToken, session, AdminAccess::kDenied},
      {"server without token", "", "Bearer ", AdminAccess::kDenied},
      {"server without token, empty credential", "", "Bearer", AdminAccess::kDenied},
  };
  for (const Case& c : cases) {
    // All cases run at the same now, so the session's last use is still now when the loop ends.
    // The check after it therefore falls exactly on the limit, where a session is already over.
    EXPECT_EQ(CheckAdminAccess(c.token, c.authorization, sessions, now), c.want) << c.name;
  }
  // A session left unused for its idle time is over.
  EXPECT_EQ(CheckAdminAccess(kToken, "Bearer " + session, sessions, now + AdminSessions::kIdle),
            AdminAccess::kDenied);
}

// Follows two sessions opened at the same moment, of which only one is used, and then fills the
// list to push that one out.
TEST(AdminAccessTest, SessionsEndWhenIdleOrCrowdedOut) {
  AdminSessions sessions;
  const auto start = AdminSessions::Clock::now();
  const std::string first = sessions.Open(start);
  const std::string idle = sessions.Open(start);
  // Used within the idle time: alive; not used: over.
  EXPECT_TRUE(sessions.Use(first, start + AdminSessions::kIdle - std::chrono::minutes(1)));
  // This is past kIdle counted from the opening, so it succeeds only because the use two minutes
  // earlier moved the session's time forward.
  EXPECT_TRUE(sessions.Use(first, start + AdminSessions::kIdle + std::chrono::minutes(1)));
  // Exactly kIdle without a use is already too long.
  EXPECT_FALSE(sessions.Use(idle, start + AdminSessions::kIdle));
  // One more than room for: the least recently used one goes.
  const auto later = start + AdminSessions::kIdle + std::chrono::minutes(2);
  std::vector<std::string> opened;
  // The first Open drops the expired session, leaving the used one. After 31 openings the list
  // holds 32, and the last opening must push one out. The growing seconds make the used session
  // the oldest.
  for (size_t i = 0; i < AdminSessions::kMaxSessions; ++i) {
    opened.push_back(sessions.Open(later + std::chrono::seconds(i)));
  }
  // Only about an hour has passed since its last use, so it fails because it was pushed out and
  // not because it was idle.
  EXPECT_FALSE(sessions.Use(first, later + std::chrono::hours(1)));
  // The newest session must still be there, which shows that the oldest and not the latest one was
  // dropped.
  EXPECT_TRUE(sessions.Use(opened.back(), later + std::chrono::hours(1)));
}

TEST(AdminAccessTest, HostHeaderMustNameLoopbackAndThePort) {
  struct Case {
    const char* name;
    const char* host;
    bool want;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:8025", true},
      {"other loopback", "127.1.2.3:8025", true},
      {"localhost", "localhost:8025", true},
      {"LOCALHOST", "LOCALHOST:8025", true},
      {"IPv6", "[::1]:8025", true},
      {"wrong port", "127.0.0.1:8026", false},
      {"no port", "127.0.0.1", false},
      {"other name", "evil.example:8025", false},
      {"name ending in loopback", "127.0.0.1.evil.example:8025", false},
      {"public address", "192.0.2.1:8025", false},
      {"short quad", "127.0.1:8025", false},
      {"empty part", "127..0.1:8025", false},
      {"octet too large", "127.0.0.256:8025", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    // Leaves out the last argument, so these cases run as for a peer that is not on loopback.
    EXPECT_EQ(IsAdminHost(c.host, 8025), c.want) << c.name;
    // From a loopback peer every name that passes here still passes.
    if (c.want) {
      EXPECT_TRUE(IsAdminHost(c.host, 8025, true)) << c.name;
    }
  }
}

// Through an SSH tunnel the browser names the tunnel's local port: from a loopback peer the
// loopback names are taken with any port, from elsewhere only the page's own port.
TEST(AdminAccessTest, TunnelPortsFromLoopbackPeersOnly) {
  // The page's port is 8025 throughout, and no host here names it, so a true result can come only
  // from the rule for loopback peers. The ports sit at the edges: 1 and 65535 pass, 0 and 65536 do
  // not, and the eleven-digit one is too long to be converted at all.
  struct Case {
    const char* host;
    bool loopback_peer;
    bool want;
  } cases[] = {
      {"localhost:8080", true, true},
      {"LocalHost:1", true, true},
      {"127.0.0.1:65535", true, true},
      {"[::1]:9000", true, true},
      {"localhost:8080", false, false},
      {"127.0.0.1:9000", false, false},
      {"127.0.0.2:9000", true, false},  // only the two names and [::1] at any port
      {"evil.example:8080", true, false},
      {"localhost:0", true, false},
      {"localhost:65536", true, false},
      {"localhost:99999999999", true, false},
      {"localhost:", true, false},
      {"localhost:80a", true, false},
      {"localhost.evil.example:8080", true, false},
      {"localhost", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAdminHost(c.host, 8025, c.loopback_peer), c.want)
        << c.host << (c.loopback_peer ? " from loopback" : " from elsewhere");
  }
}

// Two tokens are made in a row, since one alone could not show that they differ from call to call.
TEST(AdminAccessTest, TokensAreLongHexAndFresh) {
  std::string error;
  const std::string a = MakeAdminToken(&error);
  const std::string b = MakeAdminToken(&error);
  // Asserted, so that a failure to read randomness stops the test here with its message and the
  // later checks don't run on empty texts.
  ASSERT_EQ(a.size(), 2 * kAdminTokenBytes) << error;
  // Only lower-case digits are allowed, because sessions and tokens are compared byte by byte.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

// The file exists beforehand with wider rights, which covers the case where a mode given only at
// creation would have no effect.
TEST(AdminAccessTest, SecretFileIsOwnerOnlyEvenOverAnOpenFile) {
  testing::WorkDir dir;
  dir.Write("admin-token", "old\n");
  ASSERT_EQ(chmod("admin-token", 0644), 0);
  // With the mask cleared, the 0600 expected below must come from WriteSecretFile itself; a usual
  // mask could hide group or other rights that it asked for.
  const mode_t old_mask = umask(0);
  std::string error;
  const bool written = WriteSecretFile("admin-token", "secret\n", &error);
  // Put back before the first assertion after the write: ASSERT leaves the function on failure,
  // and the mask belongs to the whole process, so later tests would run with it cleared.
  umask(old_mask);
  ASSERT_TRUE(written) << error;
  struct stat st {};
  ASSERT_EQ(stat("admin-token", &st), 0);
  // Masks off the file type and keeps the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The old contents must be gone entirely, not just overwritten at the front.
  EXPECT_EQ(dir.Read("admin-token"), "secret\n");
  EXPECT_FALSE(WriteSecretFile("no-such-folder/admin-token", "x", &error));
  // The message has to name the path, so that an administrator can see which file could not be
  // written.
  EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace vorlyn::admin
