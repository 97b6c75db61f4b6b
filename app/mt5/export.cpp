// The export files: the bars in MetaTrader's bar-import layout and the MQL5
// script that turns them into a custom symbol.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/core/dates.hpp"
#include "app/core/text.hpp"
#include "app/log/threads.hpp"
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

// The powers of ten a price step usually is, as the catalogue writes them.
constexpr double TENTHS[] = {1.0, 0.1, 0.01, 0.001, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};

// How many decimals the step `point` is a power of ten of, or -1.
int decimals_of(double point) {
  for (int k = 0; k < static_cast<int>(std::size(TENTHS)); ++k) {
    if (point == TENTHS[k]) return k;
  }
  return -1;
}

char* two(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Eight '0' characters, one a byte.
constexpr std::uint64_t ZEROS = 0x3030303030303030ULL;

void store8(char* p, std::uint64_t bytes) { std::memcpy(p, &bytes, sizeof bytes); }

// A number below 10^8 as the text of its digits in one register, the first
// digit in the lowest byte, and how many digits it has (to_chars' text).
// The number is halved into fours, each four into twos, each two into ones,
// all lanes of the register at once.
struct Digits {
  std::uint64_t text;
  std::size_t count;
};
constexpr std::uint32_t DIGITS_BELOW = 100000000;

Digits digits_of(std::uint32_t v) {
  static_assert(std::endian::native == std::endian::little);
  const std::uint64_t fours = (v / 10000) | (std::uint64_t{v % 10000} << 32);
  const std::uint64_t high_twos = ((fours * 10486) >> 20) & 0x0000007F0000007FULL;  // / 100
  const std::uint64_t twos = ((fours - 100 * high_twos) << 16) + high_twos;
  std::uint64_t ones = ((twos * 103) >> 10) & 0x000F000F000F000FULL;  // / 10
  ones += (twos - 10 * ones) << 8;
  const int lead = v == 0 ? 7 : std::countr_zero(ones) / 8;  // the leading zeros
  return {(ones >> (8 * lead)) | ZEROS, static_cast<std::size_t>(8 - lead)};
}

// "HH:MM" of each minute of a day, in the low bytes of a register.
constexpr std::array<std::uint64_t, 1440> CLOCK_TEXT = [] {
  std::array<std::uint64_t, 1440> out{};
  for (unsigned m = 0; m < 1440; ++m) {
    const unsigned char text[5] = {static_cast<unsigned char>('0' + m / 600),
                                   static_cast<unsigned char>('0' + m / 60 % 10), ':',
                                   static_cast<unsigned char>('0' + m % 60 / 10),
                                   static_cast<unsigned char>('0' + m % 10)};
    for (int i = 0; i < 5; ++i) out[m] |= std::uint64_t{text[i]} << (8 * i);
  }
  return out;
}();

// The most a whole number takes, and a price written as the product of its
// steps and the step (to_chars' own bound for it).
constexpr std::size_t NUMBER_ROOM = 24;
constexpr std::size_t PRODUCT_ROOM = 64;

// Writes `v` at `p` as to_chars does, moving eight bytes whatever the count
// (the line has room past its end).
char* put_number(char* p, std::uint32_t v) {
  if (v < 10) {  // a spread, as a rule
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v >= DIGITS_BELOW) return std::to_chars(p, p + NUMBER_ROOM, v).ptr;
  const Digits d = digits_of(v);
  store8(p, d.text);
  return p + d.count;
}

// Bars as CSV lines written straight into the caller's buffer: the prices'
// layout is worked out once for the instrument, and a day's date once for
// all its minutes. Each line is written in whole registers where it can,
// so it needs room() bytes at where it starts, more than it takes.
class CsvLines {
 public:
  CsvLines(int digits, double point)
      : digits_(digits),
        decimals_(decimals_of(point)),
        point_(point),
        by_digits_(decimals_ >= 0 && decimals_ <= digits),
        pad_(by_digits_ ? static_cast<std::size_t>(digits - decimals_) : 0),
        // The date and time, four prices, two numbers and their separators.
        room_(DATE_ROOM + 6 + 4 * (1 + (by_digits_ ? PRICE_ROOM + pad_ : PRODUCT_ROOM)) +
              2 * (1 + NUMBER_ROOM) + 1) {}

  std::size_t room() const { return room_; }

  char* line(char* p, std::uint32_t t, std::int32_t o, std::int32_t h, std::int32_t l,
             std::int32_t c, std::uint32_t sp, std::uint32_t v) {
    const std::int64_t days = t / dates::DAY;
    const std::int64_t in_day = t % dates::DAY;
    if (days != day_) {
      const dates::Date d = dates::civil_from_days(days);
      char* q = std::to_chars(date_, date_ + NUMBER_ROOM, static_cast<std::uint64_t>(d.year)).ptr;
      *q++ = '.';
      q = two(q, static_cast<unsigned>(d.month));
      *q++ = '.';
      q = two(q, static_cast<unsigned>(d.day));
      *q++ = ',';
      date_size_ = static_cast<std::size_t>(q - date_);
      day_ = days;
    }
    if (date_size_ <= 16) {  // a year of four digits: two registers
      std::memcpy(p, date_, 16);
    } else {
      std::memcpy(p, date_, DATE_ROOM);  // the whole room, the date's own part kept
    }
    p += date_size_;
    store8(p, CLOCK_TEXT[static_cast<std::size_t>(in_day / 60)]);
    p += 5;
    for (const std::int32_t steps : {o, h, l, c}) {
      *p++ = ',';
      p = price(p, steps);
    }
    *p++ = ',';
    p = put_number(p, v == 0 ? 1 : v);
    *p++ = ',';
    p = put_number(p, sp);
    *p++ = '\n';
    return p;
  }

 private:
  static constexpr std::size_t DATE_ROOM = NUMBER_ROOM + 7;
  // A price of a step of 10^-k before its padding: a sign, up to ten
  // digits or "0." and up to nine decimals, and a register's spill.
  static constexpr std::size_t PRICE_ROOM = 1 + 12 + 8;

  char* price(char* p, std::int32_t steps) const {
    if (!by_digits_) {
      const auto [end, ec] =
          std::to_chars(p, p + PRODUCT_ROOM, steps * point_, std::chars_format::fixed, digits_);
      return ec == std::errc() ? end : p;
    }
    // A step of 10^-k: the steps' own digits with the point put in, the
    // same text as the product's, without its cost.
    if (steps < 0) *p++ = '-';
    const std::uint32_t v =
        steps < 0 ? 0u - static_cast<std::uint32_t>(steps) : static_cast<std::uint32_t>(steps);
    const auto k = static_cast<std::size_t>(decimals_);
    if (v < DIGITS_BELOW) {
      const Digits d = digits_of(v);
      if (d.count > k) {
        store8(p, d.text);
        p += d.count - k;
        if (k > 0) {
          *p++ = '.';
          store8(p, d.text >> (8 * (d.count - k)));  // the shift is below 64: k > 0
          p += k;
        }
      } else {  // k > 0 here, as there is at least one digit; k - count is at most 8
        *p++ = '0';
        *p++ = '.';
        store8(p, ZEROS);
        p += k - d.count;
        store8(p, d.text);
        p += d.count;
      }
    } else {
      char buf[NUMBER_ROOM];
      const std::string_view digs(
          buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
      if (digs.size() <= k) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', k - digs.size());
        p += k - digs.size();
        std::memcpy(p, digs.data(), digs.size());
        p += digs.size();
      } else {
        std::memcpy(p, digs.data(), digs.size() - k);
        p += digs.size() - k;
        if (k > 0) {
          *p++ = '.';
          std::memcpy(p, digs.data() + digs.size() - k, k);
          p += k;
        }
      }
    }
    if (pad_ > 0) {
      if (k == 0) *p++ = '.';
      std::memset(p, '0', pad_);
      p += pad_;
    }
    return p;
  }

  int digits_;
  int decimals_;
  double point_;
  bool by_digits_;
  std::size_t pad_;
  std::size_t room_;
  std::int64_t day_ = -1;
  char date_[DATE_ROOM] = {};
  std::size_t date_size_ = 0;
};

// The most threads that format one export's lines.
constexpr std::size_t FORMATTERS = 4;

// The lines of part of a slice: a buffer with room for the longest lines
// (only what is written of it is ever touched) and how much of it they fill.
struct Part {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t size = 0;
  void make_room(std::size_t n) {
    if (capacity >= n) return;
    bytes.reset(new char[n]);
    capacity = n;
  }
};

// Hands pieces to a streamed write on a thread of its own, one batch at a
// time and in order, while the caller fills the next batch.
class WriterBehind {
 public:
  explicit WriterBehind(const paths::Append& append) : append_(append) {}
  ~WriterBehind() {
    if (thread_.joinable()) thread_.join();
  }
  WriterBehind(const WriterBehind&) = delete;
  WriterBehind& operator=(const WriterBehind&) = delete;

  // Waits for the batch handed over before, then writes `pieces`, whose
  // bytes stay as they are until the next hand_over or finish returns.
  void hand_over(std::vector<std::string_view> pieces) {
    finish();
    thread_ = threads::start("mt5-export", [this, pieces = std::move(pieces)](std::stop_token) {
      try {
        for (const std::string_view piece : pieces) append_(piece);
      } catch (...) {
        fault_ = std::current_exception();
      }
    });
  }
  // Waits for the last batch; throws what its write threw.
  void finish() {
    if (thread_.joinable()) thread_.join();
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  }

 private:
  const paths::Append& append_;
  std::jthread thread_;
  std::exception_ptr fault_;
};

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
  CsvLines lines(digits, point);
  const std::size_t at = out.size();
  out.resize(at + lines.room());
  char* const end = lines.line(out.data() + at, t, o, h, l, c, sp, v);
  out.resize(static_cast<std::size_t>(end - out.data()));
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
  const std::string script_text = detail::mq5_script(symbol, csv, digits, point);
  paths::detail::check_text(dir + "/" + script, script_text);
  const auto write_csv = [&](const paths::Append& append) {
    append(CSV_HEADER);
    // Each slice is cut into parts formatted side by side, each into a
    // buffer of its own, while the parts of the slice before go to the
    // file on a thread of their own.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, FORMATTERS);
    threads::Pool pool("mt5-format", workers);
    const std::size_t room = CsvLines(digits, point).room();
    std::vector<Part> parts[2] = {std::vector<Part>(workers), std::vector<Part>(workers)};
    WriterBehind behind(append);
    int filling = 0;
    while (!slice.empty()) {
      const std::size_t n = slice.size();
      const std::size_t per = (n + workers - 1) / workers;
      const std::size_t used = (n + per - 1) / per;
      std::vector<Part>& batch = parts[filling];
      pool.run(used, [&](std::size_t i) {
        const std::size_t from = i * per, to_bar = std::min(n, from + per);
        Part& part = batch[i];
        part.make_room((to_bar - from) * room);
        CsvLines lines(digits, point);
        char* p = part.bytes.get();
        for (std::size_t k = from; k < to_bar; ++k) {
          const store::BAR& b = slice[k];
          p = lines.line(p, b.t, b.o, b.h, b.l, b.c, b.sp, b.v);
        }
        part.size = static_cast<std::size_t>(p - part.bytes.get());
      });
      std::vector<std::string_view> pieces;
      for (std::size_t i = 0; i < used; ++i) pieces.emplace_back(batch[i].bytes.get(), batch[i].size);
      behind.hand_over(std::move(pieces));
      filling = 1 - filling;
      count += static_cast<std::int64_t>(n);
      last = slice.back().t;
      if (static_cast<std::int64_t>(n) < SLICE) break;
      slice = store::window(symbol, tf, std::int64_t{last} + 1, to, 0, SLICE);
    }
    behind.finish();
  };
  // Both files are forced to the disk before either is put in place, and
  // their folder is synced once.
  paths::write_all_aside({{dir + "/" + csv, write_csv},
                          {dir + "/" + script, [&](const paths::Append& append) {
                             append(script_text);
                           }}});
  return {{"dir", dir},    {"csv", csv},     {"script", script},
          {"bars", count}, {"first", first}, {"last", last}};
}

}  // namespace tolmar::mt5
