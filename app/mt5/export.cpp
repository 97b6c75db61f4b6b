// The export files: the bars in MetaTrader's bar-import layout and the MQL5
// script that turns them into a custom symbol.
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>

#include "app/core/dates.hpp"
#include "app/core/text.hpp"
#include "app/mt5/mt5.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::mt5 {
namespace {

constexpr std::string_view CSV_HEADER = "DATE,TIME,OPEN,HIGH,LOW,CLOSE,TICKVOL,SPREAD\n";
// The comment box at the head of the script: lines this wide, the text
// between "//| " and " |".
constexpr std::size_t BOX_WIDTH = 70;
constexpr std::size_t BOX_TEXT = BOX_WIDTH - 6;

void two(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// The powers of ten a price step usually is, as the catalogue writes them.
constexpr double TENTHS[] = {1.0, 0.1, 0.01, 0.001, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};

// How many decimals the step `point` is a power of ten of, or -1.
int decimals_of(double point) {
  for (int k = 0; k < static_cast<int>(std::size(TENTHS)); ++k) {
    if (point == TENTHS[k]) return k;
  }
  return -1;
}

void price(std::string& out, std::int32_t steps, int digits, int decimals, double point) {
  if (decimals >= 0 && decimals <= digits) {
    // A step of 10^-k: the steps' own digits with the point put in, the
    // same text as the product's, without its cost.
    std::int64_t v = steps;
    if (v < 0) {
      out.push_back('-');
      v = -v;
    }
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view digs(buf, static_cast<std::size_t>(end - buf));
    const auto k = static_cast<std::size_t>(decimals);
    if (digs.size() <= k) {
      out.push_back('0');
      if (k > 0) out.push_back('.');
      out.append(k - digs.size(), '0');
      out.append(digs);
    } else {
      out.append(digs.substr(0, digs.size() - k));
      if (k > 0) out.push_back('.');
      out.append(digs.substr(digs.size() - k));
    }
    if (digits > decimals) {
      if (k == 0) out.push_back('.');
      out.append(static_cast<std::size_t>(digits - decimals), '0');
    }
    return;
  }
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, steps * point, std::chars_format::fixed, digits);
  out.append(buf, ec == std::errc() ? end : buf);
}

void number(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// The words of `paragraph` in lines of at most `width` characters.
std::vector<std::string> wrapped(std::string_view paragraph, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < paragraph.size()) {
    std::size_t end = paragraph.find(' ', start);
    if (end == std::string_view::npos) end = paragraph.size();
    const std::string_view word = paragraph.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && text::length(line) + 1 + text::length(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line.push_back(' ');
    line.append(word);
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string box(const std::vector<std::string>& paragraphs) {
  const std::string rule = "//+" + std::string(BOX_WIDTH - 4, '-') + "+\n";
  std::string out = rule;
  bool first = true;
  for (const std::string& p : paragraphs) {
    if (!first) out += "//|" + std::string(BOX_WIDTH - 4, ' ') + "|\n";
    first = false;
    for (const std::string& line : wrapped(p, BOX_TEXT)) {
      const std::size_t n = text::length(line);
      out += "//| " + line + std::string(n < BOX_TEXT ? BOX_TEXT - n : 0, ' ') + " |\n";
    }
  }
  return out + rule;
}

// A text as an MQL5 string literal.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

namespace detail {

void append_csv_line(std::string& out, std::uint32_t t, std::int32_t o, std::int32_t h,
                     std::int32_t l, std::int32_t c, std::uint32_t sp, std::uint32_t v, int digits,
                     double point) {
  const int decimals = decimals_of(point);
  const std::int64_t days = t / dates::DAY;
  const std::int64_t in_day = t % dates::DAY;
  // A day's date is worked out once for all its minutes.
  thread_local std::int64_t day_held = -1;
  thread_local std::string date_held;
  if (days != day_held) {
    const dates::Date d = dates::civil_from_days(days);
    date_held.clear();
    number(date_held, static_cast<std::uint64_t>(d.year));
    date_held.push_back('.');
    two(date_held, static_cast<unsigned>(d.month));
    date_held.push_back('.');
    two(date_held, static_cast<unsigned>(d.day));
    date_held.push_back(',');
    day_held = days;
  }
  out.append(date_held);
  two(out, static_cast<unsigned>(in_day / 3600));
  out.push_back(':');
  two(out, static_cast<unsigned>(in_day / 60 % 60));
  for (const std::int32_t p : {o, h, l, c}) {
    out.push_back(',');
    price(out, p, digits, decimals, point);
  }
  out.push_back(',');
  number(out, v == 0 ? 1 : v);
  out.push_back(',');
  number(out, sp);
  out.push_back('\n');
}

std::string csv_line(std::uint32_t t, std::int32_t o, std::int32_t h, std::int32_t l,
                     std::int32_t c, std::uint32_t sp, std::uint32_t v, int digits, double point) {
  std::string out;
  append_csv_line(out, t, o, h, l, c, sp, v, digits, point);
  return out;
}

std::string mq5_script(std::string_view symbol, std::string_view csv, int digits, double point) {
  const std::string sym(symbol), custom = sym + ".QV", file(csv);
  std::string s = box({
      "Tolmar \u2192 MT5 custom symbol import",
      "Tolmar normally puts this script in place and compiles it for you.",
      "By hand: put " + file +
          " in MQL5\\Files and this file in MQL5\\Scripts. Then it must "
          "be COMPILED: open it in MetaEditor and press F7. The Navigator lists compiled scripts "
          "only, so it will not show this one otherwise, however often you refresh.",
      "Once compiled, drag it from the Navigator onto any chart.",
  });
  s += "\n#property script_show_inputs\n";
  s += "#property description " + literal("Builds the " + custom + " custom symbol from " + file) +
       "\n\n";
  s += "input string InpCsv        = " + literal(file) + ";  // the file, in MQL5\\Files\n";
  s += "input string InpSymbol     = " + literal(custom) + ";  // the custom symbol to create\n";
  s += "input string InpOrigin     = " + literal(sym) +
       ";  // clone specs from this broker symbol (blank = none)\n";
  s += "input int    InpHoursShift = 0;  // shift all times by this many hours "
       "(UTC\u2192server)\n\n";
  s += R"(void OnStart()
  {
   if(!SymbolSelect(InpSymbol, true))
     {
      bool made = false;
      if(InpOrigin != "")
         made = CustomSymbolCreate(InpSymbol, "Tolmar", InpOrigin);
      if(!made)
         made = CustomSymbolCreate(InpSymbol, "Tolmar");
      if(!made)
        {
         PrintFormat("Create %s failed: %d", InpSymbol, GetLastError());
         return;
        }
     }
)";
  s += "   CustomSymbolSetInteger(InpSymbol, SYMBOL_DIGITS, " + std::to_string(digits) + ");\n";
  s += "   CustomSymbolSetDouble(InpSymbol, SYMBOL_POINT, " + jsonio::dump(json(point)) + ");\n";
  s += R"(   CustomSymbolSetInteger(InpSymbol, SYMBOL_TRADE_MODE, SYMBOL_TRADE_MODE_FULL);

   int fh = FileOpen(InpCsv, FILE_READ|FILE_TXT|FILE_ANSI);
   if(fh == INVALID_HANDLE)
     {
      PrintFormat("Open %s failed: %d", InpCsv, GetLastError());
      return;
     }
   FileReadString(fh);  // the header line

   MqlRates rates[];
   int n = 0;
   while(!FileIsEnding(fh))
     {
      string line = FileReadString(fh);
      if(StringLen(line) < 10)
         continue;
      string f[];
      if(StringSplit(line, ',', f) < 8)
         continue;
      MqlRates r;
      r.time = StringToTime(f[0] + " " + f[1]) + InpHoursShift * 3600;
      r.open = StringToDouble(f[2]);
      r.high = StringToDouble(f[3]);
      r.low = StringToDouble(f[4]);
      r.close = StringToDouble(f[5]);
      r.tick_volume = StringToInteger(f[6]);
      r.spread = (int)StringToInteger(f[7]);
      r.real_volume = 0;
      ArrayResize(rates, n + 1, 262144);  // a reserve, so millions of bars read in seconds
      rates[n] = r;
      n++;
      if(n % 250000 == 0)
         PrintFormat("Tolmar: %d bars read...", n);
     }
   FileClose(fh);

   int written = CustomRatesReplace(InpSymbol, 0, TimeCurrent() + 86400*3650, rates);
   PrintFormat("Tolmar: read %d bars, wrote %d into %s. Now open the Strategy Tester, pick %s, turn Visual mode on, and run your expert.",
               n, written, InpSymbol, InpSymbol);
  }
)";
  return s;
}

}  // namespace detail

std::string export_dir() { return paths::export_dir(); }

json export_bars(std::string_view symbol_in, std::string_view tf_in, std::int64_t t0,
                 std::int64_t t1) {
  const catalog::Instrument inst = catalog::get(text::upper(symbol_in));
  // The files are named from the catalogue's own symbol, never from what was asked.
  const std::string& symbol = inst.symbol;
  const std::string tf = tf_in.empty() ? "M1" : std::string(tf_in);
  if (!store::canonical(tf)) throw store::ValueError(std::string(NOT_A_TIMEFRAME));
  const std::int64_t to = t1 == 0 ? END_OF_TIME : t1;
  const double point = inst.point == 0 ? 0.00001 : inst.point;
  const int digits = inst.digits == 0 ? 5 : inst.digits;

  // The range is read a slice at a time, so memory stays bounded however
  // many years are asked for.
  // A custom timeframe is canonical but has no file of its own: it holds no bars.
  std::vector<store::BAR> slice;
  if (store::is_stored_timeframe(tf)) slice = store::window(symbol, tf, t0, to, 0, SLICE);
  if (slice.empty()) throw store::ValueError(std::string(NO_BARS));

  const std::string dir = export_dir();
  paths::make_folder(dir);
  const std::string csv = symbol + "_" + tf + ".csv";
  const std::string script = "Import_" + symbol + ".mq5";
  std::int64_t count = 0;
  const std::uint32_t first = slice.front().t;
  std::uint32_t last = first;
  paths::write_aside_streamed(dir + "/" + csv, [&](const paths::Append& append) {
    append(CSV_HEADER);
    while (!slice.empty()) {
      std::string lines;
      lines.reserve(slice.size() * 64);
      for (const store::BAR& b : slice) {
        detail::append_csv_line(lines, b.t, b.o, b.h, b.l, b.c, b.sp, b.v, digits, point);
      }
      append(lines);
      count += static_cast<std::int64_t>(slice.size());
      last = slice.back().t;
      if (static_cast<std::int64_t>(slice.size()) < SLICE) break;
      slice = store::window(symbol, tf, std::int64_t{last} + 1, to, 0, SLICE);
    }
  });
  paths::write_aside(dir + "/" + script, detail::mq5_script(symbol, csv, digits, point));
  return {{"dir", dir},    {"csv", csv},     {"script", script},
          {"bars", count}, {"first", first}, {"last", last}};
}

}  // namespace tolmar::mt5
