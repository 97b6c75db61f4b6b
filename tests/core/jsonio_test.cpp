#include "app/core/jsonio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>

namespace tolmar {
namespace {

// One value with every shape the files hold; the expected texts are what the
// settings file and the log rows have always held, byte for byte.
json sample() {
  json v = json::object();
  v["language"] = "fa";
  v["proxy"] = "http://a:8080";
  v["prefs"] = {{"qv.tf", "H1"}, {"name", "\xc3\xa9\xf0\x9f\x98\x80"}};
  v["n"] = 1.0;
  v["f"] = 0.1;
  v["big"] = 1e16;
  v["small"] = 1e-7;
  v["i"] = -3;
  v["list"] = json::array({1, json::array(), json::object()});
  v["esc"] = "a\"b\\c\n\t\x01\x7f";
  return v;
}

TEST(JsonIo, WritesEachStyleByteForByte) {
  EXPECT_EQ(jsonio::dump(sample(), jsonio::FILE),
            "{\n  \"language\": \"fa\",\n  \"proxy\": \"http://a:8080\",\n  \"prefs\": {\n"
            "    \"qv.tf\": \"H1\",\n    \"name\": \"\\u00e9\\ud83d\\ude00\"\n  },\n"
            "  \"n\": 1.0,\n  \"f\": 0.1,\n  \"big\": 1e+16,\n  \"small\": 1e-07,\n  \"i\": -3,\n"
            "  \"list\": [\n    1,\n    [],\n    {}\n  ],\n"
            "  \"esc\": \"a\\\"b\\\\c\\n\\t\\u0001\\u007f\"\n}");
  EXPECT_EQ(jsonio::dump(sample()),
            "{\"language\": \"fa\", \"proxy\": \"http://a:8080\", \"prefs\": {\"qv.tf\": \"H1\", "
            "\"name\": \"\\u00e9\\ud83d\\ude00\"}, \"n\": 1.0, \"f\": 0.1, \"big\": 1e+16, "
            "\"small\": 1e-07, \"i\": -3, \"list\": [1, [], {}], "
            "\"esc\": \"a\\\"b\\\\c\\n\\t\\u0001\\u007f\"}");
  EXPECT_EQ(jsonio::dump(sample(), {-1, ",", ":", false}),
            "{\"language\":\"fa\",\"proxy\":\"http://a:8080\",\"prefs\":{\"qv.tf\":\"H1\","
            "\"name\":\"\xc3\xa9\xf0\x9f\x98\x80\"},\"n\":1.0,\"f\":0.1,\"big\":1e+16,"
            "\"small\":1e-07,\"i\":-3,\"list\":[1,[],{}],\"esc\":\"a\\\"b\\\\c\\n\\t\\u0001\x7f\"}");
}

TEST(JsonIo, MendsTextThatIsNotUtf8) {
  // A lone surrogate in its three-byte form, and a sequence cut short.
  const json v = std::string("a\xed\xa0\x80z\xe2\x82");
  EXPECT_EQ(jsonio::dump(v), "\"a\\ufffd\\ufffd\\ufffdz\\ufffd\"");
  EXPECT_EQ(jsonio::dump(v, {-1, ",", ":", false}),
            "\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz\xef\xbf\xbd\"");
}

TEST(JsonIo, WritesAsTheLibraryDoesForAllButFloats) {
  // Texts cut from pieces that each take another path of the writer (plain
  // runs short and long, every escape, DEL, two-, three- and four-byte
  // characters), in values deep and wide enough to grow the buffer many
  // times; the library's own writer agrees on all of it but floats.
  const std::string pieces[] = {"",       "a",      "plain text", "\"",          "\\",
                                "\n\r\t", "\b\f",   "\x01",       "\x1f",        "\x7f",
                                "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", std::string(300, 'x'),
                                std::string("\0", 1)};
  std::uint32_t seed = 12345;
  const auto next = [&](std::uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  const auto text = [&] {
    std::string t;
    for (std::uint32_t n = next(6); n > 0; --n) t += pieces[next(std::size(pieces))];
    return t;
  };
  const std::function<json(int)> value = [&](int depth) -> json {
    switch (depth > 4 ? next(4) : next(6)) {
      case 0: return text();
      case 1: return static_cast<std::int64_t>(next(2000000)) - 1000000;
      case 2: return next(3) == 0 ? json() : json(next(2) == 0);
      case 3: return std::numeric_limits<std::uint64_t>::max() - next(10);
      case 4: {
        json list = json::array();
        for (std::uint32_t n = next(8); n > 0; --n) list.push_back(value(depth + 1));
        return list;
      }
      default: {
        json object = json::object();
        for (std::uint32_t n = next(8); n > 0; --n) object[text()] = value(depth + 1);
        return object;
      }
    }
  };
  for (int round = 0; round < 40; ++round) {
    const json v = value(0);
    ASSERT_EQ(jsonio::dump(v, jsonio::COMPACT), v.dump(-1, ' ', true)) << round;
    ASSERT_EQ(jsonio::dump(v, {-1, ",", ":", false}), v.dump(-1, ' ', false)) << round;
    ASSERT_EQ(jsonio::dump(v, jsonio::FILE), v.dump(2, ' ', true)) << round;
  }
  // One text far longer than the buffer's first room, escapes at its end.
  const json long_text = std::string(100000, 'q') + "\"\xc3\xa9";
  EXPECT_EQ(jsonio::dump(long_text), long_text.dump(-1, ' ', true));
}

TEST(JsonIo, FloatsReadBackTheSame) {
  for (const double d : {0.0, -0.0, 1.5, 123456789.125, 1e-300, 2.5e300, 1.0 / 3.0}) {
    const std::string text = jsonio::dump(json(d));
    EXPECT_EQ(jsonio::parse(text)->get<double>(), d) << text;
  }
  const std::pair<double, const char*> forms[] = {
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e16, "1.5e+16"},
      {1e-5, "1e-05"}, {0.0001, "0.0001"}, {123456789012345678.0, "1.2345678901234568e+17"},
      {-0.0, "-0.0"}, {100.0, "100.0"}, {1.0 / 3.0, "0.3333333333333333"},
      {2.5e300, "2.5e+300"}, {12.5, "12.5"}, {-1e22, "-1e+22"}, {NAN, "null"},
  };
  for (const auto& [d, text] : forms) EXPECT_EQ(jsonio::dump(json(d)), text);
}

// The written form of a float as the rule states it, from the library's
// shortest scientific digits: plain digits while the exponent is from -4 to
// 15 (".0" on whole numbers), else "d.ddde+XX".
std::string float_by_the_rule(double d) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, end);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(sci.substr(e + 1));
  if (exponent < -4 || exponent >= 16) {
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return sign + digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + exp;
  }
  if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

TEST(JsonIo, FloatsOfFewDecimalsAreWrittenAsTheRuleSays) {
  // Prices, sizes and sums as the page makes them, decimals of every length,
  // the edges of the plain form and of the quick search (2^50), powers of
  // ten and their neighbours, and bit patterns of every size.
  std::vector<double> values;
  for (int i = 0; i < 5000; ++i) {
    values.push_back(0.1 + (i % 7) * 0.05);
    values.push_back(1.08123 + (i % 97) * 1e-4);
    values.push_back((i % 13 - 6) * 12.34);
    values.push_back(i / 3.0);
    values.push_back(i * 0.01);
    values.push_back(-i * 1e-4);
  }
  std::uint64_t seed = 42;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 11;
  };
  for (int i = 0; i < 60000; ++i) {
    // A decimal of up to 17 digits with up to 20 places, as text would hold it.
    const std::string digits = std::to_string(next() % 100000000000000000ULL);
    const auto places = static_cast<int>(next() % 21);
    values.push_back(std::strtod((digits + "e-" + std::to_string(places)).c_str(), nullptr));
    // Any double from 1e-6 to 1e17.
    double bits_value;
    const std::uint64_t bits = (next() % ((1077ULL - 1003ULL) << 52)) + (1003ULL << 52);
    std::memcpy(&bits_value, &bits, sizeof bits_value);
    values.push_back(bits_value);
  }
  const auto around = [&](double centre) {
    double below = centre, above = centre;
    for (int i = 0; i < 4; ++i) {
      values.push_back(below);
      values.push_back(above);
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, INFINITY);
    }
  };
  for (int j = -6; j <= 17; ++j) around(std::pow(10.0, j));
  for (int k = 0; k <= 22; ++k) around(std::ldexp(1.0, 50) / std::pow(10.0, k));
  for (const double d : {0.0001, 0.00012, 0.00099999, 0.5, 0.25, 1125899906842623.0, 1125899906842624.5, 1e15,
                         999999999999999.9, 0.30000000000000004, 123456.789e3}) {
    around(d);
  }
  std::size_t wrong = 0;
  for (const double v : values) {
    for (const double d : {v, -v}) {
      const std::string want = float_by_the_rule(d), got = jsonio::dump(json(d));
      if (got != want && ++wrong <= 10) ADD_FAILURE() << want << " written as " << got;
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << 2 * values.size();
}

TEST(JsonIo, ParsesExactlyOneValue) {
  EXPECT_EQ(*jsonio::parse(" {\"a\": [1, 2]}\r\n"), json({{"a", {1, 2}}}));
  EXPECT_FALSE(jsonio::parse("{} {}"));
  EXPECT_FALSE(jsonio::parse("{\"a\": 1,}"));
  EXPECT_FALSE(jsonio::parse(""));
  // Members keep the order they were written in.
  EXPECT_EQ(jsonio::parse("{\"z\": 1, \"a\": 2}")->begin().key(), "z");
}

TEST(JsonIo, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["\ud800"])", "\xef\xbf\xbd"},
      {R"(["\udc00x"])", "\xef\xbf\xbdx"},
      {R"(["a\uD83D\uDE00b"])", "a\xf0\x9f\x98\x80" "b"},        // a pair stays one character
      {R"(["\ud83d\ud83d\ude00"])", "\xef\xbf\xbd\xf0\x9f\x98\x80"},  // a high before a pair
      {R"(["\ude00\ud83d"])", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"(["\\ud800"])", "\\ud800"},                          // an escaped backslash, no escape
      {R"(["\u0041\ud800\n"])", "A\xef\xbf\xbd\n"},
  };
  for (const auto& [text, value] : cases) {
    const auto parsed = jsonio::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ((*parsed)[0].get<std::string>(), value) << text;
  }
  // Names too; what is not JSON stays refused.
  EXPECT_EQ(jsonio::parse(R"({"k\udbff": 1})")->begin().key(), "k\xef\xbf\xbd");
  EXPECT_FALSE(jsonio::parse(R"(["\ud800)"));
  EXPECT_FALSE(jsonio::parse(R"(["\uZZZZ"])"));
}

TEST(JsonIo, DecodesTheEncodingsEditorsSave) {
  const std::string object = "{\"proxy\": \"h\xc3\xa9\"}";
  // UTF-16 forms of the same text: ASCII units, then é as the unit 00E9.
  std::string le;
  for (const char c : std::string("{\"proxy\": \"h")) le += std::string{c, '\0'};
  le += std::string("\xe9\0\"\0}\0", 6);
  std::string be;
  for (std::size_t i = 0; i < le.size(); i += 2) be += std::string{le[i + 1], le[i]};
  struct Case {
    std::string name, raw;
  };
  const Case cases[] = {
      {"utf-8", object},
      {"utf-8 with its mark", "\xef\xbb\xbf" + object},
      {"utf-16le with its mark", "\xff\xfe" + le},
      {"utf-16be with its mark", "\xfe\xff" + be},
      {"utf-16le without a mark", le},
      {"utf-16be without a mark", be},
  };
  for (const Case& c : cases) {
    const auto text = jsonio::decode_bytes(c.raw);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, object) << c.name;
  }
  EXPECT_FALSE(jsonio::decode_bytes("{\"a\": \"\xc3\"}"));           // cut sequence
  EXPECT_FALSE(jsonio::decode_bytes(std::string("\xff\xfe{\0\"", 5)));  // odd UTF-16
  EXPECT_FALSE(jsonio::decode_bytes(std::string("\xff\xfe\x00\xd8\x41\x00", 6)));  // lone surrogate
  EXPECT_EQ(*jsonio::decode_bytes("\xef\xbb\xbf"), "");
}

}  // namespace
}  // namespace tolmar

namespace tolmar {
namespace {

TEST(JsonDepth, MeasuresWithoutRecursion) {
  // Built in memory by moves, since the reader takes nothing this deep.
  const auto deep = [](std::size_t n) {
    json v = json::array();
    for (std::size_t i = 1; i < n; ++i) {
      json outer = json::array();
      outer.push_back(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  EXPECT_FALSE(jsonio::deeper_than(json(5), 0));
  EXPECT_TRUE(jsonio::deeper_than(json::array(), 0));
  EXPECT_FALSE(jsonio::deeper_than(json::array(), 1));
  EXPECT_FALSE(jsonio::deeper_than(deep(64), 64));
  EXPECT_TRUE(jsonio::deeper_than(deep(65), 64));
  EXPECT_FALSE(jsonio::deeper_than(*jsonio::parse(R"({"a": [1, {"b": []}], "c": {}})"), 4));
  EXPECT_TRUE(jsonio::deeper_than(*jsonio::parse(R"({"a": [1, {"b": []}], "c": {}})"), 3));
  EXPECT_TRUE(jsonio::deeper_than(*jsonio::parse(R"({"a": [1, {"b": [[]]}], "c": {}})"), 4));
  // The deepest branch counts, wherever it stands.
  EXPECT_TRUE(jsonio::deeper_than(*jsonio::parse(R"([[], [], [[[]]]])"), 3));
  EXPECT_TRUE(jsonio::deeper_than(deep(200'000), 64));
}

// The reader's limit counts how deep a value stands, not how many lists and
// objects it holds: many side by side (an equity curve of [t, v] pairs) are
// taken, and one level past the limit is refused by both readers.
TEST(JsonDepth, TheReadersTakeWideValuesAndRefuseOneLevelPastTheLimit) {
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const auto side_by_side = [](const std::string& item, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? ", " : "") + item;
    return out + "]";
  };
  std::string curve = "{\"curve\": [";
  for (int i = 0; i < 200; ++i)
    curve += (i ? ", [" : "[") + std::to_string(1700000000 + 60 * i) + ", 1.5]";
  curve += "]}";
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"an equity curve of 200 pairs", curve, true},
      {"200 objects side by side", side_by_side(R"({"t": 1, "v": {}})", 200), true},
      {"lists side by side at the limit", side_by_side(nested(jsonio::MOST_LEVELS - 1), 200), true},
      {"at the limit", nested(jsonio::MOST_LEVELS), true},
      {"one level past it", nested(jsonio::MOST_LEVELS + 1), false},
      {"objects one level past it",
       std::string(jsonio::MOST_LEVELS, '[') + "{}" + std::string(jsonio::MOST_LEVELS, ']'), false},
      {"far past it", nested(11'000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jsonio::Why why;
    const auto parsed = jsonio::parse(c.text, &why);
    EXPECT_EQ(parsed.has_value(), c.taken);
    EXPECT_EQ(why.too_deep, !c.taken);
    if (c.taken) {
      EXPECT_EQ(jsonio::parse_strictly(c.text), *parsed);
    } else {
      EXPECT_THROW(jsonio::parse_strictly(c.text), json::parse_error);
    }
  }
  // What is not JSON at all is the reader's own error, not a depth's.
  EXPECT_THROW(jsonio::parse_strictly("[1, "), json::parse_error);
}

// A reader's Most counts every value it builds (scalars, lists, objects and
// member names alike, a name given twice each time); the text is taken up
// to the limit and refused one past it.
TEST(JsonMost, CountsEveryValueAndRefusesOnePast) {
  const auto keys = [](int n) {
    std::string out = "{";
    for (int i = 0; i < n; ++i) out += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 0";
    return out + "}";
  };
  const auto items = [](const char* item, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(item);
    return out + "]";
  };
  struct Case {
    const char* name;
    std::string text;
    jsonio::Most most;
    bool taken;
  };
  const Case cases[] = {
      {"no limit", R"([{}, [], 0, "", null, true, 1.5, -1])", {}, true},
      {"nine values at nine", R"([{}, [], 0, "", null, true, 1.5, -1])", {9}, true},
      {"nine values at eight", R"([{}, [], 0, "", null, true, 1.5, -1])", {8}, false},
      {"a name counts as a value", R"({"a": 1})", {2}, false},
      {"an object and its name and value", R"({"a": 1})", {3}, true},
      {"a name given twice counts twice", R"({"a": 1, "a": 2})", {4}, false},
      {"a thousand empty objects at a thousand", items("{}", 1000), {1001}, true},
      {"a thousand empty objects past it", items("{}", 1000), {1000}, false},
      {"many members of one object at their count", keys(2000), {4001}, true},
      {"many members of one object past it", keys(2000), {4000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jsonio::Why why;
    const auto parsed = jsonio::parse(c.text, &why, c.most);
    EXPECT_EQ(parsed.has_value(), c.taken);
    EXPECT_EQ(why.too_much, !c.taken);
    EXPECT_FALSE(why.too_deep);
    if (c.taken) {
      EXPECT_EQ(*parsed, *jsonio::parse(c.text));
    }
  }
}

// A name given twice in one object keeps the place it was first met at and
// the value it was last given, in small objects and large ones alike, and
// through both readers; the other members keep their order.
TEST(JsonRead, ANameGivenTwiceKeepsItsFirstPlaceAndItsLastValue) {
  // An object of `n` members "m0" … with "dup" given at places 1, n/2 and last.
  const auto wide = [](int n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
      if (i) text += ", ";
      if (i == 1)
        text += R"("dup": {"first": [1, 2]})";
      else if (i == n / 2)
        text += R"("dup": "middle")";
      else if (i == n - 1)
        text += R"("dup": [3])";
      else
        text += "\"m" + std::to_string(i) + "\": " + std::to_string(i);
    }
    return text + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;  // in order; empty: checked by `wide`'s rule
    std::string dup;                 // the kept value, as written in one line
  };
  const Case cases[] = {
      {"a small object", R"({"a": 1, "b": 2, "a": 3})", {"a", "b"}, ""},
      {"the repeat an object", R"({"a": [1], "b": 2, "a": {"c": 3}})", {"a", "b"}, ""},
      {"three times", R"({"z": 0, "a": 1, "a": 2, "y": 0, "a": 3})", {"z", "a", "y"}, ""},
      {"nested objects each their own",
       R"({"a": {"a": 1, "a": 2}, "a": {"b": 1, "b": 2}})",
       {"a"},
       ""},
      {"a large object", wide(40), {}, "[3]"},
      {"a very large object", wide(5000), {}, "[3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<json> read = jsonio::parse(c.text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(jsonio::parse_strictly(c.text), *read);
    std::vector<std::string> names;
    for (const auto& [name, value] : read->items()) names.push_back(name);
    if (!c.names.empty()) {
      EXPECT_EQ(names, c.names);
      continue;
    }
    const int n = static_cast<int>(names.size()) + 2;  // "dup" came three times
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "m0");
    EXPECT_EQ(names[1], "dup");
    EXPECT_EQ(names[2], "m2");
    EXPECT_EQ(names.back(), "m" + std::to_string(n - 2));
    EXPECT_EQ(jsonio::dump(read->at("dup")), c.dup);
    EXPECT_EQ(read->at("m" + std::to_string(n / 2 + 1)), n / 2 + 1);
  }
  EXPECT_EQ(jsonio::dump(*jsonio::parse(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
  EXPECT_EQ(jsonio::dump(*jsonio::parse(R"({"a": [1], "b": 2, "a": {"c": 3}})")),
            R"({"a": {"c": 3}, "b": 2})");
  EXPECT_EQ(jsonio::dump(*jsonio::parse(R"({"z": 0, "a": 1, "a": 2, "y": 0, "a": 3})")),
            R"({"z": 0, "a": 3, "y": 0})");
  EXPECT_EQ(jsonio::dump(*jsonio::parse(R"({"a": {"a": 1, "a": 2}, "a": {"b": 1, "b": 2}})")),
            R"({"a": {"b": 2}})");
}

// Reading an object costs about its members' number, not its square: four
// times the members compare at most some five times the names (a square
// would be sixteen), whether the names come in order, backwards or all
// alike but their ends.
TEST(JsonRead, AnObjectOfManyMembersIsReadInAboutLinearTime) {
  const auto object = [](int n, const char* form) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
      const std::string num = std::to_string(std::string_view(form) == "backwards" ? n - i : i);
      const std::string name =
          std::string_view(form) == "long alike" ? std::string(200, 'x') + num : "k" + num;
      text += (i ? ", \"" : "\"") + name + "\": {}";
    }
    return text + "}";
  };
  for (const char* form : {"in order", "backwards", "long alike"}) {
    SCOPED_TRACE(form);
    ASSERT_TRUE(jsonio::parse(object(50'000, form)));
    const double small = static_cast<double>(jsonio::detail::names_compared());
    const std::optional<json> big = jsonio::parse(object(200'000, form));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 200'000u);
    const double large = static_cast<double>(jsonio::detail::names_compared());
    EXPECT_GT(small, 0);
    EXPECT_LT(large / small, 5.5) << small << " then " << large;
  }
}

}  // namespace
}  // namespace tolmar
