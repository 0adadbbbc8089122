// A series of appends to a fileset, as PACK makes them (writes gathered
// across calls), against the same appends made by an engine that hands every
// member to the file in its own call: the same archive byte for byte, and the
// same first failure (code, message and the cause told on standard error)
// when a source cannot be read, a name comes twice, or the file cannot grow
// as far as it must, wherever that happens.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fake_diskette.h"
#include "platform/report.h"
#include "support/peers.h"
#include "support/testsupport.h"
#include "tar/tar.h"

namespace marlock::test {
namespace {

struct Member {
  std::string path;
  std::string name;
  tar_text_choice text;
};

// How a run of appends ended: the first call that failed (-1 for none, the
// number of members for the series' end), its code and message, and the
// noted cause.
struct Outcome {
  int failed = -1;
  int code = 0;
  std::string message;
  std::string cause;

  std::string line() const { return std::to_string(failed) + "|" + std::to_string(code) + "|" + message + "|" + cause; }
};

// As PACK does: init, the members until one fails, the series' end, and the
// archive let go. The first `existing` members are put there by another
// engine first, one call each.
Outcome append_all(const std::string& archive, const std::vector<Member>& members, bool series, bool keep,
                   std::size_t existing = 0, bool own_archive = false) {
  FakeDiskette disk{720, 0};
  TarEngine e{disk};
  e.tar_keep_open(keep);
  clear_cause();
  Outcome o;
  auto failed = [&](int at) {
    o.failed = at;
    o.code = e.tar_errno;
    o.message = e.tar_errmsg;
  };
  if (e.tar_init(0, archive.c_str()) != 0) {
    failed(-2);
    return o;
  }
  if (existing > 0) {
    e.tar_release();
    TarEngine before{disk};
    for (std::size_t i = 0; i < existing; ++i) {
      if (before.tar_append(members[i].path.c_str(), members[i].name.c_str(), 0, members[i].text, archive.c_str()) != 0) {
        ADD_FAILURE() << "member " << i << " before the series: " << before.tar_errmsg;
        return o;
      }
    }
  }
  if (series) e.tar_series_begin();
  if (series && own_archive) e.tar_series_own_archive();
  for (std::size_t i = existing; i < members.size(); ++i) {
    if (e.tar_append(members[i].path.c_str(), members[i].name.c_str(), 0, members[i].text, archive.c_str()) != 0) {
      failed(static_cast<int>(i));
      break;
    }
  }
  if (series && e.tar_series_end() != 0 && o.failed == -1) failed(static_cast<int>(members.size()));
  e.tar_release();
  o.cause = noted_cause();
  return o;
}

// Two engines side by side, each on an archive of its own that it keeps
// open: plain makes each append a call of its own, series makes them in a
// series.
struct side_by_side {
  side_by_side(const TempDir& dir, const char* series_name)
      : plain_path(dir / "plain.tar"), series_path(dir / series_name) {
    ::unlink(plain_path.c_str());
    ::unlink(series_path.c_str());
    plain.tar_keep_open(true);
    series.tar_keep_open(true);
    started = plain.tar_init(0, plain_path.c_str()) == 0 && series.tar_init(0, series_path.c_str()) == 0;
    series.tar_series_begin();
  }
  // A member by both, with the same outcome; the plain engine's result.
  int append(const Member& m) {
    int a = plain.tar_append(m.path.c_str(), m.name.c_str(), 0, m.text, plain_path.c_str());
    ::alarm(20);  // a call that hangs ends the test
    int b = series.tar_append(m.path.c_str(), m.name.c_str(), 0, m.text, series_path.c_str());
    ::alarm(0);
    EXPECT_EQ(b, a);
    EXPECT_EQ(series.tar_errno, plain.tar_errno);
    EXPECT_STREQ(series.tar_errmsg, plain.tar_errmsg);
    return a;
  }
  // The series' end and both archives let go: the same bytes.
  void finish() {
    EXPECT_EQ(series.tar_series_end(), 0);
    plain.tar_release();
    series.tar_release();
    EXPECT_EQ(read_file(series_path), read_file(plain_path));
  }

  std::string plain_path;
  std::string series_path;
  FakeDiskette disk{720, 0};
  TarEngine plain{disk};
  TarEngine series{disk};
  bool started = false;
};

class AppendSeries : public ::testing::Test {
 protected:
  // Members of 0 to 30000 bytes (or all small ones: fewer bytes than a run
  // of records holds), some text, under names of their own.
  std::vector<Member> members(unsigned seed, int count, bool small = false) {
    std::mt19937 rnd(seed);
    std::vector<Member> out;
    for (int i = 0; i < count; ++i) {
      std::string path = dir_ / ("m" + std::to_string(seed) + "_" + std::to_string(i));
      std::size_t size = rnd() % 4 == 0 && !small ? rnd() % 30000 : rnd() % 1500;
      bool text = rnd() % 4 == 0;
      std::string bytes = text ? std::string(size, 'a') : random_bytes(rnd, size);
      if (text)
        for (std::size_t k = 40; k < bytes.size(); k += 41) bytes[k - 1] = '\r', bytes[k] = '\n';
      write_file(path, bytes);
      out.push_back({path, "T/" + std::to_string(i), TAR_TEXT_BY_CONTENT});
    }
    return out;
  }

  // The outcome of append_all in a child whose files may grow to limit bytes.
  std::string limited(long limit, const std::string& archive, const std::vector<Member>& m, bool series,
                      bool own_archive = false) {
    std::string out = dir_ / "outcome";
    ::unlink(archive.c_str());
    int code = with_file_size_limit(limit, [&] {
      write_file(out, append_all(archive, m, series, true, 0, own_archive).line());
      return 0;
    });
    EXPECT_EQ(code, 0);
    return read_file(out);
  }

  TempDir dir_;
};

TEST_F(AppendSeries, GivesTheArchiveAndFailuresOfOneCallPerMember) {
  std::vector<Member> plain_run = members(1, 60);
  // Refused members late in the run: a source that is not there, a folder,
  // a name that comes again.
  std::vector<Member> refused = members(2, 60);
  refused[35].path = dir_ / "missing";
  std::vector<Member> folder = members(3, 60);
  folder[40].path = dir_.path();
  std::vector<Member> twice = members(4, 60);
  twice[45].name = twice[10].name;
  // Refused after data the file had no room for, all of them still gathered.
  std::vector<Member> small = members(5, 40, true);
  small[30].path = dir_ / "missing";
  // The series goes on from 20 members another engine put there: a name of
  // theirs, of the series' own first member, of the member just before.
  std::vector<Member> theirs = members(6, 60);
  theirs[50].name = theirs[7].name;
  std::vector<Member> first_own = members(7, 60);
  first_own[44].name = first_own[20].name;
  std::vector<Member> just_before = members(8, 60);
  just_before[33].name = just_before[32].name;
  struct Case {
    const char* what;
    const std::vector<Member>& m;
    std::size_t existing;
  };
  const Case cases[] = {{"all appended", plain_run, 0},
                        {"missing source", refused, 0},
                        {"a folder", folder, 0},
                        {"a name again", twice, 0},
                        {"small members, one missing", small, 0},
                        {"on 20 members, all appended", plain_run, 20},
                        {"on 20 members, a name of theirs", theirs, 20},
                        {"on 20 members, the series' first name", first_own, 20},
                        {"on 20 members, the name just before", just_before, 20}};
  // Both runs name the same path, which their causes tell.
  std::string archive = dir_ / "set.tar";
  std::string one_by_one = dir_ / "one.tar";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool keep : {true, false}) {
      SCOPED_TRACE(keep ? "kept open" : "let go after every call");
      ::unlink(archive.c_str());
      Outcome expected = append_all(archive, c.m, false, keep, c.existing);
      ASSERT_EQ(::rename(archive.c_str(), one_by_one.c_str()), 0);
      for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "on the run's own fileset" : "on any fileset");
        ::unlink(archive.c_str());
        Outcome got = append_all(archive, c.m, true, keep, c.existing, own);
        EXPECT_EQ(got.line(), expected.line());
        EXPECT_EQ(read_file(archive), read_file(one_by_one));
      }
    }
    EXPECT_EQ(gnu_tar_names(archive), gnu_tar_names(one_by_one));
  }
  // Where the file cannot grow: cut in the first records, after a whole run
  // of records is gathered, and late. Wherever the first write would have
  // failed, the series fails with that write's code, message and cause, also
  // when a refused member comes before the gathered data go out.
  for (long limit : {9000L, 30000L, 47000L, 170000L, 260000L}) {
    SCOPED_TRACE(limit);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string expected = limited(limit, archive, c.m, false);
      std::string code_and_cause = expected.substr(expected.find('|'));
      for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "on the run's own fileset" : "on any fileset");
        std::string got = limited(limit, archive, c.m, true, own);
        EXPECT_EQ(got.substr(got.find('|')), code_and_cause);
        // The series may say so a few members later, never earlier.
        EXPECT_GE(std::stoi(got), std::stoi(expected));
      }
    }
  }
}

// A writer that takes no lock changes the fileset between two calls of the
// series: a changed copy renamed onto its path, the file rewritten in place,
// or the file deleted. The series notices at its next call and goes on with
// the file as the change left it, as an engine whose every write went out at
// once does: the same result for every call and the same bytes at the end.
TEST_F(AppendSeries, AFilesetChangedBehindTheSeriesIsTakenAsTheChangeLeftIt) {
  std::vector<Member> m = members(6, 30, true);
  const std::size_t changed_before = 12;
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    side_by_side both(dir_, "series.tar");
    ASSERT_TRUE(both.started);
    for (std::size_t i = 0; i < m.size(); ++i) {
      SCOPED_TRACE(i);
      if (i == changed_before) {
        // The plain engine's file is whole on disk: the change starts from
        // it, a byte of the first record changed.
        std::string bytes = read_file(both.plain_path);
        bytes[700] ^= 0x40;
        for (const std::string& path : {both.plain_path, both.series_path}) {
          if (kind == 0) {
            write_file(dir_ / "new", bytes);
            ASSERT_EQ(::rename((dir_ / "new").c_str(), path.c_str()), 0);
          } else if (kind == 1) {
            write_file(path, bytes);
            set_times(path, 500000000, 500000000);
          } else {
            ASSERT_EQ(::unlink(path.c_str()), 0);
          }
        }
      }
      both.append(m[i]);
    }
    both.finish();
  }
}

// The series' folder is listed at its start; then a member's file is
// changed before its turn: made a named pipe (opening it must not wait for a
// writer), a folder, a link, removed, or rewritten. Each call's outcome and
// the archive are those of an engine that looks at every file by its path
// just before it opens it.
TEST_F(AppendSeries, AFileListedAtTheStartIsTakenAsItIsAtItsTurn) {
  const std::size_t changed = 5;
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& other)> change;
  };
  const Case cases[] = {
      {"left as it is", [](const std::string&, const std::string&) {}},
      {"made a named pipe",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::unlink(path.c_str()), 0);
         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
       }},
      {"made a folder",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::unlink(path.c_str()), 0);
         ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
       }},
      {"removed", [](const std::string& path, const std::string&) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
      {"made a link to another member",
       [](const std::string& path, const std::string& other) {
         ASSERT_EQ(::unlink(path.c_str()), 0);
         ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
       }},
      {"rewritten longer, as text",
       [](const std::string& path, const std::string&) { write_file(path, std::string(3000, 'x') + "\r\n"); }},
  };
  int seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Member> m = members(++seed, 12);
    side_by_side both(dir_, "listed.tar");
    ASSERT_TRUE(both.started);
    both.series.tar_series_sources(dir_.path().c_str(), m.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
      SCOPED_TRACE(i);
      if (i == changed) c.change(m[i].path, m[0].path);
      if (both.append(m[i]) != 0) break;
    }
    both.finish();
    ::unlink(m[changed].path.c_str());
    ::rmdir(m[changed].path.c_str());
  }
}

}  // namespace
}  // namespace marlock::test
