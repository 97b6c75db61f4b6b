// The mirror piece download against a fake history server: what it takes
// and leaves, the stages and byte counts it reports, the behind check, the
// checks of every piece, and the store after each refusal.
#include "app/mirror/mirror_fetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "app/net/net.hpp"
#include "app/net/stops.hpp"
#include "tests/mirror/mirror_fixture.hpp"
#include "tests/support/rawzip.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using store::BAR;
using test::DAY;
using test::history;
using test::MirrorTest;
using test::NOW;
using test::utc;

TEST_F(MirrorTest, TheFirstDownloadTakesEveryPieceAndTheNextOneNothing) {
  publish(history());
  ASSERT_EQ(parts().size(), 9u);
  const json got = fetch();
  const std::int64_t total = listing["instruments"][0]["bytes"];
  const std::int64_t bars = listing["instruments"][0]["bars"];
  EXPECT_EQ(jsonio::dump(got, jsonio::LINE),
            R"({"symbol": "EURUSD", "bytes": )" + std::to_string(total) +
                R"(, "instruments": [{"symbol": "EURUSD", "bars": )" + std::to_string(bars) +
                R"(, "added": )" + std::to_string(bars) + "}]}");
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), published_m1());
  std::vector<std::string> expected = {"finding it"};
  for (int i = 0; i < 9; ++i) {
    expected.push_back("downloading");
    expected.push_back("adding it to your history");
  }
  EXPECT_EQ(stages(), expected);
  EXPECT_EQ(said[said.size() - 2], "bytes " + std::to_string(total) + "/" + std::to_string(total));
  EXPECT_EQ(held_labels(),
            (std::vector<std::string>{"2025-09", "2025-10", "2025-11", "2025-12", "2026-01",
                                      "2026-02", "2026-03", "@index", "archive", "last-year"}));
  EXPECT_EQ(portable::parts_held("EURUSD")["@index"], listing["created"]);
  EXPECT_EQ(portable::parts_held("EURUSD")["archive"], parts()[0]["sha"]);
  EXPECT_TRUE(incoming().empty());

  const json again = fetch();
  EXPECT_EQ(jsonio::dump(again, jsonio::LINE),
            R"({"symbol": "EURUSD", "bytes": 0, "instruments": [], "already": true})");
  EXPECT_EQ(stages(), (std::vector<std::string>{"finding it", "already up to date"}));
  for (std::size_t i = 0; i < parts().size(); ++i)
    EXPECT_EQ(server.count(file_of(i)), 1) << file_of(i);
}

TEST_F(MirrorTest, APieceWhoseMinutesWereRemovedIsTakenAgain) {
  publish(history());
  fetch();
  // The store loses January 2026.
  std::vector<BAR> kept;
  for (const BAR& b : store::load("EURUSD")) {
    if (b.t < utc(2026, 1, 1) || b.t >= utc(2026, 2, 1)) kept.push_back(b);
  }
  const std::int64_t january = store::bar_count("EURUSD") - static_cast<std::int64_t>(kept.size());
  test::put_bars("EURUSD", "M1", kept);
  const json got = fetch();
  EXPECT_EQ(got["instruments"][0]["added"], january);
  EXPECT_EQ(server.count("EURUSD-2026-01.qvdata"), 2);
  EXPECT_EQ(server.count("EURUSD-2026-02.qvdata"), 1);
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), published_m1());
}

TEST_F(MirrorTest, AListingOlderThanTheNewestTakenIsBehind) {
  publish(history());
  fetch();
  json held = portable::parts_held("EURUSD");
  held["@index"] = "2026-03-20T00:00:00+00:00";  // a listing taken from another server, later
  portable::write_parts("EURUSD", held);
  // This server's listing changes February's piece under its older stamp.
  {
    const test::ScopedEnv theirs("QUORVANT_DATA", publisher.path());
    const std::vector<BAR> one = {
        {static_cast<std::uint32_t>(utc(2026, 2, 10) + 60), 108000, 108010, 107990, 108001, 1, 1}};
    store::merge_m1("EURUSD", one);
  }
  publish({});
  const json behind = fetch();
  EXPECT_EQ(
      jsonio::dump(behind, jsonio::LINE),
      R"({"symbol": "EURUSD", "bytes": 0, "instruments": [], "already": true, "behind": true})");
  EXPECT_EQ(stages(), (std::vector<std::string>{"finding it", "already up to date"}));
  EXPECT_EQ(server.count("EURUSD-2026-02.qvdata"), 1);

  // With a piece it never held as well, only that one is taken.
  held.erase("archive");
  portable::write_parts("EURUSD", held);
  const json one = fetch();
  EXPECT_FALSE(one.contains("behind"));
  EXPECT_EQ(one["bytes"], parts()[0]["bytes"]);
  EXPECT_EQ(server.count("EURUSD-archive.qvdata"), 2);
  EXPECT_EQ(server.count("EURUSD-2026-02.qvdata"), 1);
  EXPECT_EQ(portable::parts_held("EURUSD")["@index"], "2026-03-20T00:00:00+00:00")
      << "the stamp never goes back";

  // A listing stamped later, or with no stamp, or a record with none, is never behind.
  for (const char* stamp : {"2026-03-21T00:00:00+00:00", "", "soon"}) {
    json index = listing;
    if (*stamp) {
      index["created"] = stamp;
    } else {
      index.erase("created");
    }
    serve(index);
    held = portable::parts_held("EURUSD");
    held["2026-02"] = "0000000000000000";
    portable::write_parts("EURUSD", held);
    EXPECT_FALSE(fetch().contains("already")) << stamp;
  }
  EXPECT_EQ(portable::parts_held("EURUSD")["@index"], "2026-03-21T00:00:00+00:00")
      << "only a stamp of the form counts";
  held = portable::parts_held("EURUSD");
  held.erase("@index");
  held["2026-02"] = "0000000000000000";
  portable::write_parts("EURUSD", held);
  serve(listing);
  EXPECT_FALSE(fetch().contains("already"));
}

TEST_F(MirrorTest, AWrongSizeIsDownloadedAgainCountingFromTheSameBase) {
  publish(history());
  const std::string third = file_of(2);
  const std::string right = test::read_file(folder / third);
  server.on(third,
            std::vector<test::HttpReply>{test::HttpReply(200, right.substr(0, right.size() - 5)),
                                         test::HttpReply(200, right)});
  fetch();
  EXPECT_EQ(server.count(third), 2);
  // The third piece's log: downloading, its bytes, downloading again, its bytes from the same base.
  const std::int64_t base =
      parts()[0]["bytes"].get<std::int64_t>() + parts()[1]["bytes"].get<std::int64_t>();
  std::vector<std::string> tries;
  int downloads = 0;
  for (const std::string& s : said) {
    if (s == "downloading") ++downloads;
    if ((downloads == 3 || downloads == 4) && s.starts_with("bytes ")) tries.push_back(s);
  }
  const std::string total = "/" + listing["instruments"][0]["bytes"].dump();
  EXPECT_EQ(tries.front(),
            "bytes " + std::to_string(base + static_cast<std::int64_t>(right.size()) - 5) + total);
  EXPECT_EQ(tries.back(),
            "bytes " + std::to_string(base + static_cast<std::int64_t>(right.size())) + total);
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), published_m1());
}

TEST_F(MirrorTest, ANameWithAFolderStepIsDamagedWithoutARequest) {
  publish(history());
  parts()[1]["file"] = "../" + file_of(1);
  serve(listing);
  expect_damaged([&] { fetch(); });
  EXPECT_EQ(server.count("../" + file_of(1)), 0);
  EXPECT_EQ(server.total(), 1 + 8) << "the listing and the other eight pieces";
  EXPECT_EQ(held_labels().size(), 9u) << "the others are recorded";
  EXPECT_FALSE(portable::parts_held("EURUSD").contains("last-year"));
  EXPECT_TRUE(incoming().empty());
}

TEST_F(MirrorTest, AFailureAtTheThirdOfFiveKeepsTheFirstTwoAndARepeatTakesTheRest) {
  publish(history());
  parts().erase(parts().begin() + 5, parts().end());
  serve(listing);
  server.on(file_of(2), test::HttpReply(404, "gone"));
  EXPECT_THROW(fetch(), net::NotFound);
  EXPECT_EQ(held_labels(), (std::vector<std::string>{"@index", "archive", "last-year"}));
  EXPECT_TRUE(incoming().empty());

  test::serve_folder(server, folder.path());
  serve(listing);
  fetch();
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(server.count(file_of(i)), i == 2 ? 2 : 1) << file_of(i);
  EXPECT_EQ(held_labels().size(), 6u);
}

TEST_F(MirrorTest, TheOneFileFormIsTakenWithoutChecksAndNotRecorded) {
  publish(history());
  std::string whole;
  {
    const test::ScopedEnv theirs("QUORVANT_DATA", publisher.path());
    whole = portable::export_bundle({"EURUSD"}, folder / "EURUSD.qvdata").path;
  }
  server.on("EURUSD.qvdata", test::HttpReply(200, test::read_file(whole)));
  // A size that is wrong does not matter to the old form.
  serve(*jsonio::parse(
      R"({"format": 2, "instruments": [{"symbol": "EURUSD", "file": "EURUSD.qvdata", "bytes": 3}]})"));
  const json got = fetch();
  EXPECT_EQ(got["bytes"], static_cast<std::int64_t>(fs::file_size(whole)));
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), published_m1());
  EXPECT_FALSE(fs::exists(portable::parts_path("EURUSD")));
  EXPECT_EQ(stages(),
            (std::vector<std::string>{"finding it", "downloading", "adding it to your history"}));
}

TEST_F(MirrorTest, TheInstrumentIsFoundIgnoringCaseAndOtherwiseNotOnTheServer) {
  publish(history());
  listing["instruments"][0]["symbol"] = "eurusd";
  serve(listing);
  EXPECT_EQ(fetch("EURUSD")["instruments"][0]["symbol"], "EURUSD");

  const std::string not_on = "That instrument is not on the history server.";
  const char* entries[] = {
      R"([{"symbol": "GBPUSD", "parts": []}])",
      R"([{"symbol": "EURUSD", "parts": []}])",
      R"([{"symbol": "EURUSD", "years": [{"file": "EURUSD-2024.qvdata"}]}])",
      R"([{"symbol": "EURUSD", "parts": [], "file": ""}])",
  };
  for (const char* e : entries) {
    serve(*jsonio::parse(std::string(R"({"format": 2, "instruments": )") + e + "}"));
    try {
      fetch();
      ADD_FAILURE() << e;
    } catch (const Refusal& r) {
      EXPECT_EQ(r.what(), not_on) << e;
    }
  }
  serve(*jsonio::parse(R"({"format": 2, "instruments": [{"parts": []}, {"symbol": "EURUSD"}]})"));
  EXPECT_THROW(fetch(), MissingKey);
}

TEST_F(MirrorTest, WhatAServerSaysOfAPieceNeverGetsPastItsChecks) {
  publish(history());
  const auto store_before = stored();
  const std::string junk = "this is no archive";
  const std::string hostile = test::raw_zip(
      {{"bundle.json", R"({"format": 1, "instruments": [{"symbol": "EURUSD"}]})"},
       {"EURUSD/M1.bin",
        test::bar_bytes(test::minutes(static_cast<std::uint32_t>(utc(2025, 1, 5)), 10))},
       {"../escape", "x"}});
  const std::string real = test::read_file(folder / file_of(0));
  struct Case {
    const char* what;
    json piece;
    std::vector<test::HttpReply> replies;
    int requests;
  };
  const auto piece = [&](const std::string& label, const std::string& bytes,
                         std::optional<std::int64_t> size) {
    json p = json::object();
    p["part"] = label;
    p["file"] = "EURUSD-" + label + ".qvdata";
    if (size) p["bytes"] = *size;
    p["bars"] = 10;
    p["sha"] = portable::digest_of(bytes);
    return p;
  };
  const Case cases[] = {
      {"a label that would overwrite the stamp",
       piece("@index", real, real.size()),
       {test::HttpReply(200, real)},
       0},
      {"a month that is none",
       piece("2026-13", real, real.size()),
       {test::HttpReply(200, real)},
       0},
      {"no archive, yet its digest",
       piece("archive", junk, junk.size()),
       {test::HttpReply(200, junk)},
       1},
      {"a hostile archive, its digest right",
       piece("archive", hostile, hostile.size()),
       {test::HttpReply(200, hostile)},
       1},
      {"running past its size every time",
       piece("archive", real, real.size() - 10),
       {test::HttpReply(200, real)},
       2},
      {"a digest that never matches",
       piece("archive", "other", real.size()),
       {test::HttpReply(200, real)},
       2},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Pieces whose sizes tell the truth but hold other than the ten minutes
  // their listing names: held to the listing before anything is inflated,
  // and never recorded for minutes the merge would drop.
  const auto start = static_cast<std::uint32_t>(utc(2025, 1, 5));
  const auto stamped_zero = [](std::vector<BAR> bars) {
    for (BAR& b : bars) b.t = 0;
    return bars;
  };
  std::string hex;
  for (std::uint32_t i = 0, x = 1; hex.size() < (5u << 20); ++i) {
    x = x * 1103515245u + 12345u;
    hex += "0123456789abcdef"[(x >> 16) & 15];
  }
  const struct {
    const char* what;
    std::vector<BAR> bars;
    std::string record;
    std::string description = R"({"format": 1, "instruments": [{"symbol": "EURUSD"}]})";
  } bombs[] = {
      {"forty thousand minutes stamped 0 where ten are listed",
       stamped_zero(test::minutes(start, 40000)), ""},
      {"eleven minutes where ten are listed", test::minutes(start, 11), ""},
      {"nine minutes where ten are listed", test::minutes(start, 9), ""},
      {"its ten minutes stamped 0", stamped_zero(test::minutes(start, 10)), ""},
      {"one minute ten times", std::vector<BAR>(10, test::minutes(start, 1)[0]), ""},
      {"a download record past a piece's size", test::minutes(start, 10),
       R"({"done": [")" + hex + R"("], "empty": [], "at": {}})"},
      {"minutes of an instrument it does not list", test::minutes(start, 10), "",
       R"({"format": 1, "instruments": [{"symbol": "GBPUSD"}]})"},
  };
  for (const auto& b : bombs) {
    std::vector<test::RawMember> members = {{"bundle.json", b.description},
                                            {"EURUSD/M1.bin", test::bar_bytes(b.bars)}};
    if (!b.record.empty()) members.push_back({"EURUSD/manifest.json", b.record});
    const std::string bytes = test::raw_zip(members);
    all.push_back(
        {b.what, piece("archive", bytes, bytes.size()), {test::HttpReply(200, bytes)}, 1});
  }
  for (const Case& c : all) {
    const std::string file = c.piece["file"];
    server.on(file, c.replies);
    json index = listing;
    index["instruments"][0]["parts"] = json::array({c.piece});
    serve(index);
    const int before = server.count(file);
    expect_damaged([&] { fetch(); });
    EXPECT_EQ(server.count(file) - before, c.requests) << c.what;
    EXPECT_EQ(portable::parts_held("EURUSD"), json::object()) << c.what << ": nothing recorded";
    EXPECT_EQ(stored(), store_before) << c.what << ": the store changed";
    EXPECT_TRUE(incoming().empty()) << c.what;
  }
}

TEST_F(MirrorTest, APieceCutOffAtItsSizeIsTakenWhenTheNextTryIsRight) {
  publish(history());
  const std::string first = file_of(0);
  const std::string right = test::read_file(folder / first);
  server.on(first,
            std::vector<test::HttpReply>{test::HttpReply(200, right + std::string(600000, 'x')),
                                         test::HttpReply(200, right)});
  fetch();
  EXPECT_EQ(server.count(first), 2);
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), published_m1());
  for (const std::string& s : said) {
    if (!s.starts_with("bytes ")) continue;
    const std::int64_t received = std::stoll(s.substr(6));
    EXPECT_LE(received, listing["instruments"][0]["bytes"].get<std::int64_t>() + 262144)
        << "cut off near its size";
  }
}

TEST_F(MirrorTest, APieceWithoutADigestIsCheckedBySizeAndNotRecorded) {
  publish(history());
  parts()[2].erase("sha");
  parts()[3]["sha"] = 12345;  // a digest that is no text is none
  serve(listing);
  const json got = fetch();
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), published_m1());
  EXPECT_EQ(got["bytes"], listing["instruments"][0]["bytes"]);
  const json held = portable::parts_held("EURUSD");
  EXPECT_FALSE(held.contains(parts()[2]["part"].get<std::string>()));
  EXPECT_FALSE(held.contains(parts()[3]["part"].get<std::string>()));
  EXPECT_EQ(held.size(), 8u) << "seven pieces and the stamp";
  for (const auto& [label, sha] : held.items()) EXPECT_TRUE(sha.is_string()) << label;

  // Without a digest, the size still decides.
  parts()[2]["bytes"] = parts()[2]["bytes"].get<std::int64_t>() + 1;
  serve(listing);
  expect_damaged([&] { fetch(); });
}

TEST_F(MirrorTest, ABodyCutShortIsAskedAgainByTheNetworkClient) {
  publish(history());
  const std::string file = file_of(0);
  const std::string right = test::read_file(folder / file);
  test::HttpReply cut(200, right);
  cut.cut_after = right.size() / 2;
  server.on(file, std::vector<test::HttpReply>{cut, test::HttpReply(200, right)});
  fetch();
  EXPECT_EQ(server.count(file), 2);
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), published_m1());
  // Cut short on every attempt: the network's failure ends the call.
  server.on(file_of(1), cut);
  json held = portable::parts_held("EURUSD");
  held.erase(parts()[1]["part"].get<std::string>());
  portable::write_parts("EURUSD", held);
  EXPECT_THROW(fetch(), Error);
  EXPECT_TRUE(incoming().empty());
}

// A piece of a known size has the time that size takes at the slowest fair
// rate, not the client's hour: one that drips is cut at it, never tried
// again, and said to be too slow.
TEST_F(MirrorTest, APieceOfAKnownSizeHasTheTimeItsSizeTakes) {
  publish(history());
  const test::ShortDeadlines quick(0.02);  // about 1.2 s for a small piece, 72 s for the hour
  json piece = parts()[0];
  piece["bytes"] = 500;
  test::HttpReply drip(200, std::string(500, 'x'));
  drip.drip = 0.02;  // 10 s for the whole of it
  server.on(piece["file"].get<std::string>(), drip);
  json index = listing;
  index["instruments"][0]["parts"] = json::array({piece});
  serve(index);
  std::exception_ptr e;
  try {
    fetch();
  } catch (...) {
    e = std::current_exception();
  }
  ASSERT_TRUE(e) << "taken";
  EXPECT_EQ(stops::why_it_stopped(e), stops::SLOW_SAID);
  EXPECT_EQ(server.count(piece["file"].get<std::string>()), 1);
  EXPECT_TRUE(incoming().empty());
}

// A piece is held to the free space it leaves on the drive, sized or not,
// as the archive downloads are: one that would not leave its reserve free
// is never asked for, one that brings the drive down to it is stopped
// there, and neither leaves anything in the incoming folder. What came
// before it stays.
TEST_F(MirrorTest, APieceLeavesItsReserveFreeOnTheDrive) {
  publish(history());
  struct Restore {
    ~Restore() { paths::detail::set_free_space(nullptr); }
  } restore;
  std::function<std::int64_t()> drive;
  paths::detail::set_free_space([&] { return drive(); });
  const auto in_incoming = [&] {
    std::int64_t bytes = 0;
    for (const std::string& name : incoming())
      bytes += static_cast<std::int64_t>(fs::file_size(paths::root() + "/incoming/" + name));
    return bytes;
  };
  const auto size_of = [&](std::size_t i) { return parts()[i]["bytes"].get<std::int64_t>(); };
  const auto reserve_of = [&](std::size_t i, bool sized) {
    return portable::detail::reserve_for(parts()[i]["bars"].get<std::int64_t>(),
                                         sized ? size_of(i) : 0);
  };
  const auto held = [&](std::size_t i) {
    return portable::parts_held("EURUSD").contains(parts()[i]["part"].get<std::string>());
  };
  // Refused with the room the drive lacks; with none given, any figure.
  const auto refused = [&](const char* what, std::optional<std::int64_t> short_by) {
    try {
      fetch();
      ADD_FAILURE() << what << ": taken";
    } catch (const Refusal& e) {
      if (short_by) {
        EXPECT_EQ(e.what(), portable::detail::room_said(*short_by)) << what;
      } else {
        EXPECT_TRUE(std::string(e.what()).starts_with("This download needs ")) << e.what();
      }
    }
    EXPECT_TRUE(incoming().empty()) << what;
  };

  // One byte short of the first piece and its reserve: never asked for.
  drive = [&] { return reserve_of(0, true) + size_of(0) - 1 - in_incoming(); };
  refused("one byte short", 1);
  EXPECT_EQ(server.count(file_of(0)), 0);
  EXPECT_EQ(portable::parts_held("EURUSD"), json::object());

  // Room for the first exactly, then none: the first is kept, the second
  // never asked for.
  const std::string minutes = store::bar_path("EURUSD", "M1");
  drive = [&] {
    return fs::exists(minutes) ? 0 : reserve_of(0, true) + size_of(0) - in_incoming();
  };
  refused("room for one", reserve_of(1, true) + size_of(1));
  EXPECT_EQ(server.count(file_of(0)), 1);
  EXPECT_TRUE(held(0));
  EXPECT_EQ(server.count(file_of(1)), 0);

  // Listed without a size, the second comes while its next block would
  // leave the reserve free, and is stopped before one would not.
  parts()[1].erase("bytes");
  serve(listing);
  const std::int64_t second = static_cast<std::int64_t>(fs::file_size(folder / file_of(1)));
  const auto block = static_cast<std::int64_t>(net::DownloadOptions{}.chunk);
  drive = [&] { return reserve_of(1, false) + block + second / 2 - in_incoming(); };
  refused("unsized, running the drive down", std::nullopt);
  EXPECT_EQ(server.count(file_of(1)), 1) << "stopped, not tried again";
  EXPECT_TRUE(held(0));
  EXPECT_FALSE(held(1));

  // A listed size past any disk is refused before a request.
  parts()[1]["bytes"] = 1000000000000;
  serve(listing);
  drive = [] { return 200ll << 30; };
  refused("a size of a terabyte", reserve_of(1, true) + 1000000000000 - (200ll << 30));
  EXPECT_EQ(server.count(file_of(1)), 1);

  // With the room, the rest comes.
  parts()[1]["bytes"] = second;
  serve(listing);
  fetch();
  EXPECT_EQ(test::read_file(minutes), published_m1());
  EXPECT_TRUE(incoming().empty());
}

// The reserve's figures worked by hand from its rule: twice the bytes of
// the listed minutes (28 a bar) plus 512 MiB, never above the most a
// download keeps free (QUORVANT_MIN_FREE_GB); the piece's size stands for
// minutes it does not list.
TEST(MirrorReserve, TwiceTheListedMinutesAndAMarginAtMostTheMostFree) {
  const std::int64_t eight = paths::detail::min_free_bytes_of("8");  // the default
  const std::int64_t one = paths::detail::min_free_bytes_of("1");
  const std::int64_t quarter = paths::detail::min_free_bytes_of("0.25");
  ASSERT_EQ(eight, 8589934592);
  ASSERT_EQ(one, 1073741824);
  ASSERT_EQ(quarter, 268435456);
  const struct {
    const char* what;
    std::int64_t most;
    std::optional<std::int64_t> bars;
    std::int64_t size;
    std::int64_t reserve;
  } rows[] = {
      {"100,000 minutes", eight, 100000, 0, 536870912 + 2 * 2800000},
      {"the listed minutes, not the size", eight, 100000, 999999999, 536870912 + 2 * 2800000},
      {"none listed: the margin alone", eight, 0, 5000000, 536870912},
      {"not listed: the size stands for them", eight, std::nullopt, 10000000, 556870912},
      {"neither listed nor sized", eight, std::nullopt, 0, 536870912},
      {"32 bytes below the most", eight, 143804708, 0, 8589934560},
      {"one minute more reaches it", eight, 143804709, 0, 8589934592},
      {"a size of 3 GiB", eight, std::nullopt, 3221225472, 6979321856},
      {"a size of 4 GiB", eight, std::nullopt, 4294967296, 8589934592},
      {"more minutes than any drive", eight, 1000000000000, 0, 8589934592},
      {"QUORVANT_MIN_FREE_GB=1, 100,000 minutes", one, 100000, 0, 542470912},
      {"QUORVANT_MIN_FREE_GB=1, ten million minutes", one, 10000000, 0, 1073741824},
      {"a most below the margin", quarter, 0, 0, 268435456},
      {"a most below the margin, minutes listed", quarter, 100000, 0, 268435456},
      {"QUORVANT_MIN_FREE_GB=0", 0, 100000, 5000000, 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(portable::detail::reserve_for(r.bars, r.size, r.most), r.reserve) << r.what;
  // Without a most given, the one the environment set.
  EXPECT_EQ(portable::detail::reserve_for(1000000000000, 0), paths::min_free_bytes());
  EXPECT_EQ(portable::detail::reserve_for(0, 0),
            std::min<std::int64_t>(536870912, paths::min_free_bytes()));
}

// What the drive lacks, as the trader is told it: whole megabytes, rounded
// up, below 1000 MB; gigabytes with one decimal, rounded up, from there.
TEST(MirrorReserve, TheRoomLackingIsSaidInMegabytesOrGigabytesRoundedUp) {
  const auto said = [](const char* figure) {
    return std::string("This download needs ") + figure +
           " more free space on the disk. Free at least that much and press Download again; "
           "everything fetched so far is kept.";
  };
  const struct {
    std::int64_t short_by;
    const char* figure;
  } rows[] = {
      {1, "1 MB"},
      {1000000, "1 MB"},
      {1000001, "2 MB"},
      {494000000, "494 MB"},
      {999000000, "999 MB"},
      {999000001, "1.0 GB"},
      {1000000000, "1.0 GB"},
      {1000000001, "1.1 GB"},
      {12345678901, "12.4 GB"},
      {1000000000000, "1000.0 GB"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(portable::detail::room_said(r.short_by), said(r.figure)) << r.short_by;
}

// A drive with free space, yet too little to hold the piece beside the
// reserve, is not full: the trader is told how much more room the download
// needs. Only a write the drive refuses for want of space says it is full.
TEST_F(MirrorTest, ADriveShortOfTheReserveSaysHowMuchMoreRoomTheDownloadNeeds) {
  publish(history());
  struct Restore {
    ~Restore() { paths::detail::set_free_space(nullptr); }
  } restore;
  const std::int64_t bars = parts()[0]["bars"];
  const std::int64_t size = parts()[0]["bytes"];
  // The first piece and its reserve, by the rule: 512 MiB and twice 28
  // bytes a minute.
  const std::int64_t room = size + 536870912 + 2 * 28 * bars;
  const struct {
    const char* what;
    std::int64_t free;
    const char* figure;
  } rows[] = {
      {"494 MB short", room - 494000000, "494 MB"},
      {"a byte more than 494 MB short", room - 494000001, "495 MB"},
      {"1.2 GB short", room - 1200000000, "1.2 GB"},
  };
  for (const auto& r : rows) {
    paths::detail::set_free_space([&] { return r.free; });
    std::exception_ptr e;
    try {
      fetch();
    } catch (...) {
      e = std::current_exception();
    }
    ASSERT_TRUE(e) << r.what << ": taken";
    EXPECT_EQ(stops::why_it_stopped(e),
              std::string("This download needs ") + r.figure +
                  " more free space on the disk. Free at least that much and press Download "
                  "again; everything fetched so far is kept.")
        << r.what;
    EXPECT_EQ(server.count(file_of(0)), 0) << r.what << ": never asked for";
  }
  // Exactly the room: taken.
  paths::detail::set_free_space([&] { return room; });
  parts().erase(parts().begin() + 1, parts().end());
  serve(listing);
  fetch();
  EXPECT_EQ(server.count(file_of(0)), 1);
  EXPECT_TRUE(portable::parts_held("EURUSD").contains(parts()[0]["part"].get<std::string>()));

  // A drive that refuses the write for want of space is full.
  publish(history());
  paths::detail::set_free_space([] { return 200ll << 30; });
  fs::create_directories(paths::root() + "/incoming");
  fs::create_symlink("/dev/full", paths::root() + "/incoming/" + file_of(1));
  std::exception_ptr e;
  try {
    fetch();
  } catch (...) {
    e = std::current_exception();
  }
  ASSERT_TRUE(e) << "written to a full drive";
  EXPECT_EQ(stops::why_it_stopped(e), std::string(stops::DISK_FULL_SAID));
  EXPECT_FALSE(portable::parts_held("EURUSD").contains(parts()[1]["part"].get<std::string>()));
  EXPECT_TRUE(incoming().empty());
}

// A piece is cut for one instrument: one whose description does not list
// it, or is no description at all, brought nothing and is damaged, however
// its listing names it, and nothing of it is kept or recorded.
TEST_F(MirrorTest, APieceWhoseDescriptionDoesNotListTheInstrumentIsDamaged) {
  publish(history());
  const auto store_before = stored();
  const std::string minutes =
      test::bar_bytes(test::minutes(static_cast<std::uint32_t>(utc(2025, 1, 5)), 10));
  // An object of one 60 MiB text of hexadecimal digits, which packs loosely
  // enough to be read whole where the listing names no minutes.
  std::string long_text = R"({"note": ")";
  for (std::uint32_t x = 7; long_text.size() < (60u << 20);) {
    x = x * 1103515245u + 12345u;
    long_text += "0123456789abcdef"[(x >> 16) & 15];
  }
  long_text += R"("})";
  const struct {
    const char* what;
    std::string description;
  } descriptions[] = {
      {"one 60 MiB string", long_text},
      {"a string, not an object", R"("EURUSD")"},
      {"an object without instruments", R"({"format": 1})"},
      {"an empty list of instruments", R"({"format": 1, "instruments": []})"},
      {"another instrument", R"({"format": 1, "instruments": [{"symbol": "GBPUSD"}]})"},
  };
  // Listed with its minutes, with none, and without saying.
  const std::optional<std::int64_t> listed_bars[] = {10, 0, std::nullopt};
  for (const auto& d : descriptions) {
    const std::string bytes =
        test::raw_zip({{"bundle.json", d.description}, {"EURUSD/M1.bin", minutes}});
    for (const std::optional<std::int64_t>& bars : listed_bars) {
      const std::string what =
          std::string(d.what) + ", bars " + (bars ? std::to_string(*bars) : "not listed");
      json piece = json::object();
      piece["part"] = "archive";
      piece["file"] = "EURUSD-archive.qvdata";
      piece["bytes"] = bytes.size();
      if (bars) piece["bars"] = *bars;
      piece["sha"] = portable::digest_of(bytes);
      server.on(piece["file"].get<std::string>(), test::HttpReply(200, bytes));
      json index = listing;
      index["instruments"][0]["parts"] = json::array({piece});
      serve(index);
      expect_damaged([&] { fetch(); });
      EXPECT_EQ(portable::parts_held("EURUSD"), json::object()) << what << ": nothing recorded";
      EXPECT_EQ(stored(), store_before) << what << ": the store changed";
      EXPECT_TRUE(incoming().empty()) << what;
    }
  }
}

}  // namespace
}  // namespace tolmar
