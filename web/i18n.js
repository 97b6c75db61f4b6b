// The page's words: English is the source, Persian comes from one table keyed
// by the exact English text (the back end's sentences included), and `apply`
// translates a part of the document in place.
//
// This module imports nothing and is the first module the page runs, so it
// also puts an in-memory store in place of local storage when the browser
// refuses storage: every module that reads storage while it loads finds a
// working store.

// ---- Storage refused: an in-memory local storage for this page load ------

// An in-memory store with local storage's operations. Its keys are also its
// own enumerable properties, so that listing the keys of storage (as the
// preference mirror does) works as it does on the browser's own store.
export function memoryStorage() {
  const held = new Map();
  const store = {};
  const OPERATIONS = new Set(["getItem", "setItem", "removeItem", "clear", "key", "length"]);
  const show = (key, value) => {
    if (!OPERATIONS.has(key)) Object.defineProperty(store, key, { value, enumerable: true, configurable: true, writable: true });
  };
  const unshow = (key) => {
    if (!OPERATIONS.has(key)) delete store[key];
  };
  const operation = (name, fn) => Object.defineProperty(store, name, { value: fn, enumerable: false });
  operation("getItem", (key) => {
    key = String(key);
    return held.has(key) ? held.get(key) : null;
  });
  operation("setItem", (key, value) => {
    key = String(key);
    value = String(value);
    held.set(key, value);
    show(key, value);
  });
  operation("removeItem", (key) => {
    key = String(key);
    if (held.delete(key)) unshow(key);
  });
  operation("clear", () => {
    for (const key of held.keys()) unshow(key);
    held.clear();
  });
  operation("key", (i) => {
    i = Math.trunc(Number(i));
    if (!(i >= 0 && i < held.size)) return null;
    return [...held.keys()][i];
  });
  Object.defineProperty(store, "length", { get: () => held.size, enumerable: false });
  return store;
}

// Reads the probe key; when the browser throws (storage refused by its
// settings or a sandbox), local storage is replaced for this load. Session
// storage is left alone: its users guard every call themselves.
export function keepStorageWorking(win = globalThis.window) {
  if (!win) return false;
  try {
    win.localStorage.getItem("qv.can-keep");
    return false;
  } catch {
    try {
      Object.defineProperty(win, "localStorage", { value: memoryStorage(), configurable: true, writable: true });
      return true;
    } catch {
      return false;
    }
  }
}

keepStorageWorking();

// ---- The Persian table -----------------------------------------------------

// One row per English text: [English, Persian]. The English is the key exactly
// as the code passes it to `t` or `tf`, or as `apply` finds it in the markup
// (whitespace runs made one space, ends trimmed); placeholders in braces
// carry over unchanged in name. Numbers in the wording are Persian digits.
export const FA_ROWS = Object.freeze([
  // The product and words used everywhere.
  ["Tolmar", "تولمار"],
  ["Close", "بستن"],
  ["Open", "باز"],
  ["Journal", "ژورنال"],
  ["Window", "پنجره"],
  ["Restore {name}", "برگردوندن {name}"],
  ["Restore", "برگردوندن"],
  ["Restore size", "برگردوندن اندازه"],
  ["Maximize", "بزرگ کردن"],
  ["Minimise", "کوچک کردن"],
  ["Maximise", "بزرگ کردن"],
  ["Sign in", "ورود"],
  ["Chart", "چارت"],
  ["English", "English"],
  ["{n} MB", "{n} مگابایت"],
  // The page document: the top bar.
  ["Your account", "حساب کاربریت"],
  ["Choose instrument", "انتخاب نماد"],
  ["Indicators", "اندیکاتورها"],
  ["Turn the crosshair off", "کراس‌هیر رو خاموش کن"],
  ["Show a higher timeframe alongside", "یه تایم‌فریم بالاتر رو کنارش نشون بده"],
  ["Back one bar (←)", "یه کندل عقب (←)"],
  ["Play / pause (Space)", "پخش / توقف (Space)"],
  ["Forward one bar (→)", "یه کندل جلو (→)"],
  ["Replay speed", "سرعت ریپلی"],
  ["Jump to a date", "پرش به یه تاریخ"],
  ["Jump", "پرش"],
  ["Keep this moment, to come back to", "این لحظه رو نگه دار تا بعداً بهش برگردی"],
  ["Saved runs", "اجراهای ذخیره‌شده"],
  ["Every trade you have taken, the plain record", "همهٔ معامله‌هایی که کردی، سابقهٔ ساده"],
  ["What the record means — statistics, luck, what a different exit would have done", "سابقه‌ت چی میگه — آمار، شانس، و اینکه یه خروج دیگه چی کار می‌کرد"],
  ["Trade Analysis", "تحلیل معامله‌ها"],
  ["Write a rule, run it over history, and try to disprove it", "یه قانون بنویس، روی تاریخچه اجراش کن و سعی کن ردش کنی"],
  ["Lab", "آزمایشگاه"],
  ["Hide the instrument and the date, and start somewhere random", "نماد و تاریخ رو پنهان کن و از یه جای تصادفی شروع کن"],
  ["Blind", "کور"],
  ["Trade the replay under a prop firm's rules and see how far you get", "ریپلی رو با قانون‌های یه پراپ‌فرم معامله کن و ببین تا کجا پیش میری"],
  ["Prop challenge", "چالش پراپ"],
  ["Challenge someone to the stretch you just traded, or join one", "یکی رو به همین بازه‌ای که معامله کردی به چالش بکش، یا به یه چالش بپیوند"],
  ["Challenge", "چالش"],
  ["Trading account settings", "تنظیمات حساب معاملاتی"],
  ["A newer version is available", "یه نسخهٔ جدیدتر اومده"],
  ["Update", "به‌روزرسانی"],
  // The page document: the working area.
  ["No history for this instrument yet", "هنوز تاریخچه‌ای برای این نماد نیست"],
  ["Download it now", "همین الان دانلودش کن"],
  ["Pending", "در انتظار"],
  ["Closed", "بسته‌شده"],
  ["Statistics", "آمار"],
  ["Fill the window", "پر کردن پنجره"],
  ["Watchlist", "واچ‌لیست"],
  ["Add an instrument", "افزودن نماد"],
  ["Filter", "فیلتر"],
  ["Drawing tools", "ابزارهای رسم"],
  ["Order ticket and account", "تیکت سفارش و حساب"],
  ["Trades panel", "پنل معامله‌ها"],
  // The page document: the sheets.
  ["Every market", "همهٔ بازارها"],
  ["Your picture", "عکس تو"],
  ["How it went", "چطور پیش رفت"],
  ["Challenges", "چالش‌ها"],
  ["Jump to date", "پرش به تاریخ"],
  ["Chart settings", "تنظیمات چارت"],
  ["Keep this moment", "این لحظه رو نگه دار"],
  ["Fibonacci", "فیبوناچی"],
  ["Indicator", "اندیکاتور"],
  ["Picture to share", "عکس برای اشتراک‌گذاری"],
  ["Pictures of every entry and exit", "عکس‌های همهٔ ورودها و خروج‌ها"],
  ["Blind review report", "گزارش مرور کور"],
  ["Support", "پشتیبانی"],
  ["A newer version", "یه نسخهٔ جدیدتر"],
  ["Strategy laboratory", "آزمایشگاه استراتژی"],
  ["Download", "دانلود"],
  ["Modify position", "ویرایش پوزیشن"],
  // Pieces that code joins into sentences.
  [", ", "، "],
  [" from {who}", " از طرف {who}"],
  ["line {n}: ", "خط {n}: "],
  [" — {secs}s.", " ({secs} ثانیه)."],
  ["{who}: {why}", "{who}: {why}"],
  ["= {money}", "= {money}"],
  // Kept as they are in both languages.
  ["UTC", "UTC"],
  ["OsMA", "OsMA"],
  ["SQN", "SQN"],
  ["PF", "PF"],
  // Sentences the back end sends in its answers.
  ["That was not readable.", "این خونده نشد."],
  ["Tolmar started successfully.", "تولمار با موفقیت باز شد."],
  [
    "Something went wrong inside Tolmar. It has been written down; try again.",
    "یه مشکلی توی تولمار پیش اومد. ثبتش کردیم؛ دوباره امتحان کن.",
  ],
  [
    "Tolmar cannot save anything on this computer's disk right now, so this change will not be kept. Check that the disk has free space, then try again.",
    "تولمار الان نمی‌تونه چیزی روی دیسک این کامپیوتر ذخیره کنه، پس این تغییر نگه داشته نمی‌شه. ببین دیسک جای خالی داره، بعد دوباره امتحان کن.",
  ],
  [
    "Another program is holding one of Tolmar's files open right now, often an antivirus scanning it. Wait a moment and try again; if it keeps happening, tell your antivirus to leave the Tolmar folder alone.",
    "یه برنامهٔ دیگه الان یکی از فایل‌های تولمار رو باز نگه داشته، معمولاً آنتی‌ویروسی که داره بررسیش می‌کنه. یه لحظه صبر کن و دوباره امتحان کن؛ اگه باز هم تکرار شد، به آنتی‌ویروست بگو به پوشهٔ تولمار کاری نداشته باشه.",
  ],
  [
    "That folder is on a drive this computer cannot see right now. Plug it in, or choose a folder on this computer.",
    "اون پوشه روی درایویه که این کامپیوتر الان نمی‌بینه. وصلش کن، یا یه پوشه روی همین کامپیوتر انتخاب کن.",
  ],
  [
    "Windows will not let this program write in that folder. Choose one inside your own Documents, Pictures or Desktop.",
    "ویندوز نمی‌ذاره این برنامه توی اون پوشه چیزی بنویسه. یه پوشه توی Documents، Pictures یا Desktop خودت انتخاب کن.",
  ],
  ["There is no room left on that drive.", "روی اون درایو دیگه جا نمونده."],
  ["That folder cannot be used. Choose another one.", "از اون پوشه نمی‌شه استفاده کرد. یکی دیگه انتخاب کن."],
  ["That could not be read just now. Try again.", "الان خونده نشد. دوباره امتحان کن."],
  ["That is not something kept here.", "این چیزی نیست که اینجا نگه داشته بشه."],
  ["That is too much to keep. Remove some old entries.", "این برای نگه داشتن زیاده. چندتا از موردهای قدیمی رو پاک کن."],
  [
    "that is a lot of challenges kept. Old ones go after 180 days.",
    "چالش‌های زیادی نگه داشته شده. قدیمی‌ها بعد از ۱۸۰ روز پاک میشن.",
  ],
  ["At {k} of {b}, you said you would stay out.", "از {b} تا، {k} تا رو گفتی وارد نمیشم."],
  // The connection test's verdicts and the network client's refusals.
  ["Every source answered. Downloads should work.", "همهٔ منبع‌ها جواب دادن. دانلودها باید کار کنن."],
  [
    "A source refused the connection, usually because of where this computer is. Setting a proxy in the settings may help.",
    "یه منبع اتصال رو رد کرد، معمولاً به خاطر جایی که این کامپیوتر هست. گذاشتن یه پروکسی توی تنظیمات شاید کمک کنه.",
  ],
  [
    "Nothing answered. This computer seems to be offline, or a firewall is stopping Tolmar. Check the internet connection and try again.",
    "هیچ‌کدوم جواب ندادن. انگار این کامپیوتر به اینترنت وصل نیست، یا یه فایروال جلوی تولمار رو گرفته. اتصال اینترنت رو بررسی کن و دوباره امتحان کن.",
  ],
  [
    "Nothing answered through the proxy. Check that the proxy program is running and that its address is right, or clear the proxy in the settings.",
    "از راه پروکسی هیچ‌کدوم جواب ندادن. ببین برنامهٔ پروکسی روشنه و آدرسش درسته، یا پروکسی رو توی تنظیمات پاک کن.",
  ],
  [
    "Some sources did not answer. Downloads from them will fail until they can be reached; the others work.",
    "بعضی منبع‌ها جواب ندادن. دانلود از اون‌ها تا وقتی در دسترس نباشن انجام نمی‌شه؛ بقیه کار می‌کنن.",
  ],
  ["only http:// and https:// addresses can be fetched", "فقط آدرس‌های http:// و https:// رو می‌شه گرفت"],
  // Questions, option lists, number and date fields, the colour sheet.
  ["Yes", "آره"],
  ["Never mind", "بی‌خیال"],
  ["Type to search", "برای جستجو تایپ کن"],
  ["Nothing to choose from", "چیزی برای انتخاب نیست"],
  ["Nothing here matches {q}", "اینجا چیزی با {q} جور نیست"],
  ["or type a code", "یا یه کد بنویس"],
  ["More", "بیشتر"],
  ["Less", "کمتر"],
  ["That needs to be a number.", "اینجا باید یه عدد باشه."],
  ["It cannot be less than {min}.", "نمی‌تونه کمتر از {min} باشه."],
  ["It cannot be more than {max}.", "نمی‌تونه بیشتر از {max} باشه."],
  ["It has to go up in steps of {step}.", "باید با گام‌های {step} بالا و پایین بره."],
  ["Previous month", "ماه قبل"],
  ["Next month", "ماه بعد"],
  ["Today", "امروز"],
  ["Hour", "ساعت"],
  ["Minute", "دقیقه"],
  ["Pick a date", "یه تاریخ انتخاب کن"],
  ["Pick a time", "یه ساعت انتخاب کن"],
  // The simulated account's refusals.
  ["That size is smaller than the smallest this market trades.", "این حجم از کوچک‌ترین حجمی که این بازار معامله می‌کنه کمتره."],
  [
    "That stop is inside the spread. Set it further from the price than the spread is wide.",
    "این حد ضرر داخل اسپرده. بیشتر از پهنای اسپرد از قیمت دورش کن.",
  ],
  ["A stop cannot sit on that side of the price", "حد ضرر نمی‌تونه اون طرف قیمت باشه"],
  ["A target cannot sit on that side of the price", "حد سود نمی‌تونه اون طرف قیمت باشه"],
  ["A buy stop or a sell limit has to sit above the market.", "بای استاپ یا سل لیمیت باید بالاتر از قیمت بازار باشه."],
  ["A sell stop or a buy limit has to sit below the market.", "سل استاپ یا بای لیمیت باید پایین‌تر از قیمت بازار باشه."],
  ["This trade has already closed.", "این معامله قبلاً بسته شده."],
  [
    "This trade opens later than the moment on the chart. Step forward to it, then change it.",
    "این معامله دیرتر از لحظهٔ روی چارت باز می‌شه. تا اونجا جلو برو، بعد تغییرش بده.",
  ],
  ["The trade has to be in profit before its stop can go to the entry.", "معامله باید اول توی سود باشه تا حد ضررش بتونه بره روی نقطهٔ ورود."],
  ["The stop is already at the entry or past it, on the winning side.", "حد ضرر همین الان روی نقطهٔ ورود یا اون طرفش، سمت سوده."],
  ["Reduce only: there is no position the other way to make smaller.", "فقط کم کردن: پوزیشنی در جهت مخالف نیست که کوچیکش کنی."],
  ["A pending order could not fill: not enough free margin.", "یه سفارش در انتظار پر نشد: مارجین آزاد کافی نیست."],
  ["invalid order", "سفارش نامعتبر"],
  ["invalid price", "قیمت نامعتبر"],
  ["no such order", "چنین سفارشی نیست"],
  ["no conversion rate", "نرخ تبدیل نیست"],
  ["no size", "حجمی نیست"],
  ["you do not hold enough", "به اندازهٔ کافی نداری"],
  ["not enough money", "پول کافی نیست"],
  ["not enough free margin", "مارجین آزاد کافی نیست"],
  // The indicator library: its shelves, kinds and their settings.
  ["Trend and averages", "روند و میانگین‌ها"],
  ["Oscillators", "اسیلاتورها"],
  ["Channels and volatility", "کانال‌ها و نوسان"],
  ["Volume and money", "حجم و جریان پول"],
  ["Levels and patterns", "سطح‌ها و الگوها"],
  ["Moving average (SMA)", "میانگین متحرک (SMA)"],
  ["Moving average (EMA)", "میانگین متحرک (EMA)"],
  ["Moving average (weighted)", "میانگین متحرک (وزنی)"],
  ["Moving average (smoothed)", "میانگین متحرک (هموار)"],
  ["Double exponential (DEMA)", "نمایی دوگانه (DEMA)"],
  ["Triple exponential (TEMA)", "نمایی سه‌گانه (TEMA)"],
  ["Hull moving average", "میانگین متحرک هال"],
  ["Adaptive average (KAMA)", "میانگین تطبیقی (KAMA)"],
  ["Linear regression (LSMA)", "رگرسیون خطی (LSMA)"],
  ["ALMA", "ALMA"],
  ["Zero-lag EMA", "EMA بدون تأخیر"],
  ["Volume weighted MA", "میانگین متحرک وزنی با حجم"],
  ["VWAP (daily)", "VWAP (روزانه)"],
  ["VWAP, anchored", "VWAP لنگرشده"],
  ["Moving average ribbon", "روبان میانگین‌های متحرک"],
  ["SuperTrend", "سوپرترند"],
  ["Ichimoku", "ایچیموکو"],
  ["Parabolic SAR", "پارابولیک SAR"],
  ["Alligator", "تمساح"],
  ["ADX", "ADX"],
  ["Aroon", "آرون"],
  ["TRIX", "TRIX"],
  ["Vortex", "ورتکس"],
  ["Detrended price oscillator", "اسیلاتور قیمت بدون روند"],
  ["Coppock curve", "منحنی کاپاک"],
  ["RSI", "RSI"],
  ["MACD", "MACD"],
  ["Percentage price oscillator", "اسیلاتور درصدی قیمت"],
  ["Stochastic", "استوکاستیک"],
  ["Stochastic RSI", "RSI استوکاستیک"],
  ["Stochastic momentum (SMI)", "مومنتوم استوکاستیک (SMI)"],
  ["CCI", "CCI"],
  ["Momentum", "مومنتوم"],
  ["Rate of change", "نرخ تغییر"],
  ["Williams %R", "ویلیامز %R"],
  ["DeMarker", "دمارکر"],
  ["Ultimate oscillator", "اسیلاتور نهایی"],
  ["Relative vigour", "نیروی نسبی (RVI)"],
  ["Awesome oscillator", "اسیلاتور آسم"],
  ["Accelerator oscillator", "اسیلاتور شتاب"],
  ["Bears power", "قدرت خرس‌ها"],
  ["Bulls power", "قدرت گاوها"],
  ["Fisher transform", "تبدیل فیشر"],
  ["Choppiness index", "شاخص تلاطم"],
  ["True strength index", "شاخص قدرت واقعی"],
  ["Chande momentum (CMO)", "مومنتوم چاند (CMO)"],
  ["Know sure thing (KST)", "KST"],
  ["Connors RSI", "RSI کانرز"],
  ["Balance of power", "توازن قدرت"],
  ["Elder impulse", "ضربهٔ الدر"],
  ["Bollinger bands", "باندهای بولینگر"],
  ["Bollinger %B", "%B بولینگر"],
  ["Bollinger bandwidth", "پهنای باند بولینگر"],
  ["Envelopes", "پوش‌ها"],
  ["Keltner channel", "کانال کلتنر"],
  ["Donchian channel", "کانال دونچیان"],
  ["Standard error bands", "باندهای خطای استاندارد"],
  ["ATR", "ATR"],
  ["Standard deviation", "انحراف معیار"],
  ["Historical volatility", "نوسان تاریخی"],
  ["Relative volatility index", "شاخص نوسان نسبی"],
  ["Chaikin volatility", "نوسان چایکین"],
  ["Mass index", "شاخص توده"],
  ["Volatility stop", "حد ضرر نوسانی"],
  ["Chandelier exit", "خروج شاندلیه"],
  ["Volumes", "حجم‌ها"],
  ["Volume oscillator", "اسیلاتور حجم"],
  ["On balance volume", "حجم تعادلی (OBV)"],
  ["Price volume trend", "روند قیمت و حجم"],
  ["Accumulation / distribution", "انباشت / توزیع"],
  ["Money flow index", "شاخص جریان پول"],
  ["Chaikin money flow", "جریان پول چایکین"],
  ["Force index", "شاخص نیرو"],
  ["Chaikin oscillator", "اسیلاتور چایکین"],
  ["Klinger oscillator", "اسیلاتور کلینگر"],
  ["Market facilitation index", "شاخص تسهیل بازار"],
  ["Ease of movement", "سهولت حرکت"],
  ["Pivot points (daily)", "نقاط پیوت (روزانه)"],
  ["Fractals", "فراکتال‌ها"],
  ["ZigZag", "زیگزاگ"],
  ["Period", "دوره"],
  ["Fast", "سریع"],
  ["Slow", "کند"],
  ["Offset", "جابه‌جایی"],
  ["Sigma", "سیگما"],
  ["Bars back", "چند کندل به عقب"],
  ["Shortest", "کوتاه‌ترین"],
  ["Step", "گام"],
  ["How many", "چندتا"],
  ["ATR period", "دورهٔ ATR"],
  ["Multiple", "ضریب"],
  ["Tenkan", "تنکان"],
  ["Kijun", "کیجون"],
  ["Senkou", "سنکو"],
  ["Maximum", "بیشینه"],
  ["Long ROC", "ROC بلند"],
  ["Short ROC", "ROC کوتاه"],
  ["Smoothing", "هموارسازی"],
  ["Signal", "سیگنال"],
  ["%K", "%K"],
  ["Slowing", "کندسازی"],
  ["%D", "%D"],
  ["RSI period", "دورهٔ RSI"],
  ["Middle", "میانی"],
  ["ROC 1", "ROC ۱"],
  ["ROC 2", "ROC ۲"],
  ["ROC 3", "ROC ۳"],
  ["ROC 4", "ROC ۴"],
  ["Streak", "توالی"],
  ["Rank", "رتبه"],
  ["Trend", "روند"],
  ["Deviations", "انحراف‌ها"],
  ["Percent", "درصد"],
  ["ATR multiple", "ضریب ATR"],
  ["Errors", "خطاها"],
  ["Bars in a year", "تعداد کندل در سال"],
  ["Deviation over", "انحراف روی"],
  ["Change over", "تغییر روی"],
  ["Sum over", "جمع روی"],
  ["Days per pivot", "روز برای هر پیوت"],
  ["Turn, %", "برگشت، ٪"],
  ["no drawing given", "چیزی برای رسم نداد"],
]);

function tableOf(rows) {
  const table = Object.create(null);
  for (const [en, fa] of rows) table[en] = fa;
  return Object.freeze(table);
}

// The Persian table, English text -> Persian text.
export const FA = tableOf(FA_ROWS);

// The languages that can be chosen besides English.
export const DICTS = Object.freeze({ fa: FA });

// Instrument words and the Persian a person may type to find them.
export const SEARCH_FA = Object.freeze([
  ["EUR", "یورو"],
  ["USD", "دلار"],
  ["GBP", "پوند"],
  ["JPY", "ین"],
  ["CHF", "فرانک"],
  ["XAU", "طلا"],
  ["XAG", "نقره"],
  ["OIL", "نفت"],
  ["BTC", "بیتکوین"],
  ["ETH", "اتریوم"],
  ["forex", "فارکس"],
  ["crypto", "کریپتو"],
]);

// ---- The current language and the lookups --------------------------------

let current = "en";
let dict = null;

export function language() {
  return current;
}

export function setLanguage(code) {
  current = typeof code === "string" && Object.prototype.hasOwnProperty.call(DICTS, code) ? code : "en";
  dict = current === "en" ? null : DICTS[current];
  const doc = globalThis.document;
  if (doc) {
    const root = doc.documentElement;
    root.lang = current;
    // The document stays left to right; the style sheets turn regions.
    root.dir = "ltr";
    doc.body?.classList.toggle("fa", current === "fa");
  }
  return current;
}

export function t(text, fallback) {
  if (text == null || dict === null) return text;
  const found = dict[text];
  if (found !== undefined) return found;
  return fallback !== undefined ? fallback : text;
}

export function tf(key, values) {
  const said = t(key);
  if (typeof said !== "string" || values == null) return said;
  return said.replace(/\{([^{}]+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

// The separator between two joined sentences or figures.
export function joint(persian = "، ") {
  return current === "fa" ? persian : " — ";
}

// ---- Persian number words ------------------------------------------------

const ONES = ["", "یک", "دو", "سه", "چهار", "پنج", "شش", "هفت", "هشت", "نه"];
const TEENS = ["ده", "یازده", "دوازده", "سیزده", "چهارده", "پانزده", "شانزده", "هفده", "هجده", "نوزده"];
const TENS = ["", "", "بیست", "سی", "چهل", "پنجاه", "شصت", "هفتاد", "هشتاد", "نود"];
const HUNDREDS = ["", "صد", "دویست", "سیصد", "چهارصد", "پانصد", "ششصد", "هفتصد", "هشتصد", "نهصد"];
const ZERO = "صفر";
const THOUSAND = "هزار";
const AND = " و ";

function belowThousand(n) {
  const parts = [];
  if (n >= 100) parts.push(HUNDREDS[Math.floor(n / 100)]);
  const rest = n % 100;
  if (rest >= 20) {
    parts.push(TENS[Math.floor(rest / 10)]);
    if (rest % 10) parts.push(ONES[rest % 10]);
  } else if (rest >= 10) {
    parts.push(TEENS[rest - 10]);
  } else if (rest > 0) {
    parts.push(ONES[rest]);
  }
  return parts.join(AND);
}

// Persian words for a whole number from 0 to 999999; anything else comes
// back as its plain text.
export function persianNumber(n) {
  if (typeof n !== "number" || !Number.isInteger(n) || n < 0 || n > 999999) return String(n);
  if (n === 0) return ZERO;
  if (n < 1000) return belowThousand(n);
  const thousands = Math.floor(n / 1000);
  const rest = n % 1000;
  const head = thousands === 1 ? THOUSAND : belowThousand(thousands) + " " + THOUSAND;
  return rest ? head + AND + belowThousand(rest) : head;
}

export function counted(n) {
  return current === "fa" ? persianNumber(n) : String(n);
}

// ---- Translating the document in place ----------------------------------

// HTML's own whitespace: what the markup's layout adds around words.
const SPACE_RUN = /[ \t\n\f\r]+/g;
const LEAD = /^[ \t\n\f\r]*/;
const TRAIL = /[ \t\n\f\r]*$/;

export function keyOf(text) {
  return String(text).replace(SPACE_RUN, " ").replace(LEAD, "").replace(TRAIL, "");
}

// The English text of every text node translated so far, held per node.
const englishOf = new WeakMap();

// Elements whose text is code or typed by the person, never words of ours.
const NOT_WORDS = new Set(["SCRIPT", "STYLE", "TEXTAREA", "TEMPLATE", "NOSCRIPT"]);

function lookup(key) {
  if (dict === null) return key;
  const found = dict[key];
  return found === undefined ? key : found;
}

function wholes(root) {
  const found = [...root.querySelectorAll("[data-whole]")];
  if (root.matches?.("[data-whole]")) found.unshift(root);
  return found;
}

function withAttribute(root, name) {
  const found = [...root.querySelectorAll(`[${name}]`)];
  if (root.hasAttribute?.(name)) found.unshift(root);
  return found;
}

function applyWhole(el) {
  if (!el.hasAttribute("data-en-html")) el.setAttribute("data-en-html", el.innerHTML);
  const english = el.getAttribute("data-en-html");
  const said = dict === null ? undefined : dict[keyOf(english)];
  const markup = said === undefined ? english : said;
  if (el.innerHTML !== markup) el.innerHTML = markup;
}

function applyText(node) {
  let english = englishOf.get(node);
  if (english === undefined) {
    english = node.data;
    if (keyOf(english) === "") return;
    englishOf.set(node, english);
  }
  const key = keyOf(english);
  const said = lookup(key);
  const text = said === key ? english : english.match(LEAD)[0] + said + english.match(TRAIL)[0];
  if (node.data !== text) node.data = text;
}

function skipped(node) {
  const parent = node.parentElement;
  if (!parent) return false;
  if (NOT_WORDS.has(parent.tagName)) return true;
  return parent.closest("[data-whole],[data-raw]") !== null;
}

function applyTitle(el) {
  const title = el.getAttribute("title");
  const setLast = el.getAttribute("data-fa-title");
  if (!el.hasAttribute("data-en-title") || title !== setLast) el.setAttribute("data-en-title", title);
  const said = lookup(el.getAttribute("data-en-title"));
  if (title !== said) el.setAttribute("title", said);
  el.setAttribute("data-fa-title", said);
}

function applyRemembered(el, attr, memory) {
  if (!el.hasAttribute(memory)) el.setAttribute(memory, el.getAttribute(attr));
  const said = lookup(el.getAttribute(memory));
  if (el.getAttribute(attr) !== said) el.setAttribute(attr, said);
}

// Translates `root` and everything under it in place. Every text is taken
// from the English it had when first seen, so applying twice, or after
// switching back to English, gives the right text.
export function apply(root = globalThis.document?.body) {
  if (!root) return;
  const doc = root.ownerDocument || globalThis.document;
  for (const el of wholes(root)) {
    if (el.parentElement?.closest("[data-raw]")) continue;
    applyWhole(el);
  }
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  const texts = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) if (!skipped(node)) texts.push(node);
  for (const node of texts) applyText(node);
  for (const el of withAttribute(root, "title")) applyTitle(el);
  for (const el of withAttribute(root, "placeholder")) applyRemembered(el, "placeholder", "data-en-placeholder");
  for (const el of withAttribute(root, "aria-label")) applyRemembered(el, "aria-label", "data-en-aria");
}
