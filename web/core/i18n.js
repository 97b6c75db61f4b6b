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
  // The shell: the watch list and the dock.
  ["Nothing matches", "چیزی پیدا نشد"],
  ["Try a shorter piece of the name.", "یه تکهٔ کوتاه‌تر از اسم رو امتحان کن."],
  ["Your instruments live here", "نمادهای تو اینجا می‌مونن"],
  ["Open the list and star the ones you trade.", "فهرست رو باز کن و به نمادهایی که معامله می‌کنی ستاره بده."],
  ["Open the instrument list", "باز کردن فهرست نمادها"],
  ["Remove from watchlist", "حذف از واچ‌لیست"],
  ["Add to watchlist", "افزودن به واچ‌لیست"],
  ["Back to the chart", "برگشت به نمودار"],
  // The start and the empty-state card.
  ["Nothing has been downloaded yet. Pick an instrument below to start.", "هنوز چیزی دانلود نشده. برای شروع یه نماد از پایین انتخاب کن."],
  ["Pick an instrument below to start.", "برای شروع یه نماد از پایین انتخاب کن."],
  ["Your history cannot be reached", "به تاریخچه‌ات دسترسی نیست"],
  [
    "Your history is on a drive this computer cannot see right now. Plug it in, then close the program and open it again.",
    "تاریخچه‌ات روی درایویه که این کامپیوتر الان نمی‌بینتش. وصلش کن، بعد برنامه رو ببند و دوباره باز کن.",
  ],
  ["The server is not answering just now. This page tries again in a moment.", "سرور الان جواب نمی‌ده. این صفحه یه لحظه دیگه دوباره امتحان می‌کنه."],
  ["Could not reach the local server: {why}", "به سرور داخلی برنامه وصل نشد: {why}"],
  ["Could not reach the server: {why}", "به سرور وصل نشد: {why}"],
  // Changing the market.
  ["Change the market?", "بازار عوض بشه؟"],
  [
    "{n} open trades and orders on {sym} are dropped when the market changes. They are not kept anywhere.",
    "با عوض شدن بازار {n} معامله و سفارش باز روی {sym} حذف می‌شن. جایی هم نگه داشته نمی‌شن.",
  ],
  ["Drop them and open {sym}", "حذفشون کن و {sym} رو باز کن"],
  ["Drop them and change the market", "حذفشون کن و بازار رو عوض کن"],
  ["Stay on {sym}", "روی {sym} بمون"],
  [
    "This account is kept in {ccy} and starts with {n} {ccy}. Change the balance in the account settings.",
    "این حساب به {ccy} نگه داشته می‌شه و با {n} {ccy} شروع می‌کنه. موجودی رو توی تنظیمات حساب عوض کن.",
  ],
  ["{name} has not been downloaded yet.", "{name} هنوز دانلود نشده."],
  ["{name} is not available yet. It will appear here once it has been added.", "{name} هنوز در دسترس نیست. وقتی اضافه بشه اینجا نشون داده می‌شه."],
  ["A challenge is running. Close your open trades first, then change the market.", "یه چالش در جریانه. اول معامله‌های بازت رو ببند، بعد بازار رو عوض کن."],
  [
    "A challenge is running, and {name} has no history at the moment it stands at.",
    "یه چالش در جریانه و {name} توی لحظه‌ای که چالش روشه تاریخچه نداره.",
  ],
  ["A challenge is running, and it is counted in dollars. {name} is not.", "یه چالش در جریانه و به دلار حساب می‌شه. {name} این‌طور نیست."],
  // Names of the stepper buttons.
  ["Lower price", "قیمت پایین‌تر"],
  ["Higher price", "قیمت بالاتر"],
  ["Less volume", "حجم کمتر"],
  ["More volume", "حجم بیشتر"],
  ["Less risk", "ریسک کمتر"],
  ["More risk", "ریسک بیشتر"],
  ["Less stop loss", "حد ضرر کمتر"],
  ["More stop loss", "حد ضرر بیشتر"],
  ["Less take profit", "حد سود کمتر"],
  ["More take profit", "حد سود بیشتر"],
  ["Less trailing stop", "حد ضرر متحرک کمتر"],
  ["More trailing stop", "حد ضرر متحرک بیشتر"],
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
    "This system will not let this program write in that folder. Choose one inside your own Documents, Pictures or Desktop.",
    "این سیستم نمی‌ذاره این برنامه توی اون پوشه چیزی بنویسه. یه پوشه توی Documents، Pictures یا Desktop خودت انتخاب کن.",
  ],
  ["There is no room left on that drive.", "روی اون درایو دیگه جا نمونده."],
  // The user's own indicator modules.
  ["an indicator is a .js file", "اندیکاتور باید یه فایل .js باشه"],
  ["there is nothing to save", "چیزی برای ذخیره کردن نیست"],
  ["That indicator is too large to keep.", "این اندیکاتور برای نگه داشتن خیلی بزرگه."],
  [
    "An indicator is added from this computer's own drives, not from a network location.",
    "اندیکاتور از درایوهای خود این کامپیوتر اضافه می‌شه، نه از یه جای شبکه.",
  ],
  ["nothing to do", "کاری برای انجام دادن نیست"],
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
  // History bundles.
  ["none of those instruments are downloaded", "هیچ‌کدوم از اون نمادها دانلود نشده"],
  ["this is not a Tolmar history file", "این یه فایل تاریخچهٔ تولمار نیست"],
  // The history servers: their sentences, and the stages of a download from them.
  ["There is no history server address set.", "هیچ آدرسی برای سرور تاریخچه تنظیم نشده."],
  [
    "The history server sent something this copy cannot read. Try again later.",
    "سرور تاریخچه چیزی فرستاد که این نسخه نمی‌تونه بخونه. بعداً دوباره امتحان کن.",
  ],
  ["That instrument is not on the history server.", "این نماد روی سرور تاریخچه نیست."],
  [
    "Part of this history arrived damaged and was not added. What arrived is ready; press Download again for the rest.",
    "بخشی از این تاریخچه خراب رسید و اضافه نشد. چیزی که رسیده آماده‌ست؛ برای بقیه‌اش دوباره دانلود رو بزن.",
  ],
  [
    "Nothing published at that address yet. Either the address is wrong, or the publisher's first update has not finished — that one takes a while. Try again in an hour.",
    "هنوز چیزی روی اون آدرس منتشر نشده. یا آدرس اشتباهه، یا اولین به‌روزرسانی ناشر هنوز تموم نشده — اون یکی یه مدت طول می‌کشه. یه ساعت دیگه دوباره امتحان کن.",
  ],
  ["there is no history server address in this build", "توی این نسخه هیچ آدرسی برای سرور تاریخچه نیست"],
  [
    "a mirror is a web address, starting http:// or https://",
    "آدرس سرور تاریخچه باید یه آدرس وب باشه که با http:// یا https:// شروع می‌شه",
  ],
  ["That instrument comes from the history server.", "این نماد از سرور تاریخچه می‌آد."],
  ["starting", "در حال شروع"],
  ["finding it", "در حال پیدا کردنش"],
  ["downloading", "در حال دانلود"],
  ["adding it to your history", "در حال اضافه کردنش به تاریخچه‌ات"],
  ["already up to date", "از قبل به‌روزه"],
  // How a download went, and what it is doing now.
  [
    "No connection. Check the internet and press Download again; everything fetched so far is kept.",
    "اتصال نیست. اینترنت رو بررسی کن و دوباره «دانلود» رو بزن؛ هر چی تا الان رسیده نگه داشته می‌شه.",
  ],
  [
    "The request was refused. This usually means the country is blocked. Try again on a different connection.",
    "درخواست رد شد. معمولاً یعنی این کشور مسدوده. با یه اتصال دیگه دوباره امتحان کن.",
  ],
  [
    "The download stopped and could not be finished. Try again; everything fetched so far is kept.",
    "دانلود متوقف شد و تموم نشد. دوباره امتحان کن؛ هر چی تا الان رسیده نگه داشته می‌شه.",
  ],
  [
    "Part of it could not be downloaded; what arrived is ready. Press Download again for the rest.",
    "یه بخشش دانلود نشد؛ هر چی رسیده آماده‌ست. برای بقیه‌ش دوباره «دانلود» رو بزن.",
  ],
  [
    "The disk is full. Free some space and press Download again; everything fetched so far is kept.",
    "دیسک پره. یه کم جا باز کن و دوباره «دانلود» رو بزن؛ هر چی تا الان رسیده نگه داشته می‌شه.",
  ],
  [
    "Waiting for the internet. It carries on from here by itself as soon as the connection is back.",
    "منتظر اینترنت. به محض اینکه اتصال برگرده، خودش از همین‌جا ادامه میده.",
  ],
  ["working out the price step", "در حال پیدا کردن گام قیمت"],
  ["building the higher timeframes", "در حال ساختن تایم‌فریم‌های بالاتر"],
  ["already complete", "از قبل کامله"],
  ["the usual route is down; trying another", "راه همیشگی قطعه؛ یه راه دیگه امتحان می‌شه"],
  ["the cost of holding it", "هزینهٔ نگه داشتنش"],
  ["stopped: out of time for this run", "متوقف شد: وقت این دور تموم شد"],
  // The instrument picker, the download sheet and the downloads panel.
  ["Search instruments…", "جستجوی نمادها…"],
  [
    "Pick an instrument to download it. Each one is kept once downloaded, and later downloads only add what is new.",
    "یه نماد انتخاب کن تا دانلودش کنی. هر کدوم یه بار دانلود بشه نگه داشته می‌شه و دانلودهای بعدی فقط چیزای تازه رو اضافه می‌کنن.",
  ],
  ["{n} instruments", "{n} نماد"],
  ["Description", "توضیح"],
  ["History", "تاریخچه"],
  ["Action", "کار"],
  ["{n} available — type to find one", "{n} نماد هست — تایپ کن تا پیداش کنی"],
  ["{n}k bars", "{n} هزار کندل"],
  ["Checking…", "در حال بررسی…"],
  ["not known yet", "هنوز معلوم نیست"],
  ["not available yet", "هنوز در دسترس نیست"],
  ["the download failed", "دانلود نشد"],
  [
    "The history server did not answer, so the list of downloads is not here yet.",
    "سرور تاریخچه جواب نداد، برای همین فهرست دانلودها هنوز نرسیده.",
  ],
  ["Check again", "دوباره بررسی کن"],
  ["GB", "گیگابایت"],
  ["MB", "مگابایت"],
  ["{n} seconds", "{n} ثانیه"],
  ["{n} minutes", "{n} دقیقه"],
  ["{n} hours", "{n} ساعت"],
  ["{symbol} is not available yet", "{symbol} هنوز در دسترس نیست"],
  ["Download {symbol}", "دانلود {symbol}"],
  ["{name} — {from} to {to}, {n} million minutes.", "{name} — از {from} تا {to}، {n} میلیون دقیقه."],
  ["Downloaded once and kept. Later downloads only add what is new.", "یه بار دانلود می‌شه و می‌مونه. دانلودهای بعدی فقط چیزای تازه رو اضافه می‌کنن."],
  ["about {time}", "حدود {time}"],
  ["{symbol} could not be downloaded: {why}", "{symbol} دانلود نشد: {why}"],
  ["it failed", "نشد"],
  ["Downloading {symbol}…", "در حال دانلود {symbol}…"],
  ["{symbol}: {n} minutes ready", "{symbol}: {n} دقیقه آماده‌ست"],
  ["Downloading", "در حال دانلود"],
  ["Downloads", "دانلودها"],
  ["forex", "فارکس"],
  ["metals", "فلزات"],
  ["indices", "شاخص‌ها"],
  ["energy", "انرژی"],
  ["crypto", "کریپتو"],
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
  // The simulated account's saved form.
  ["this session was traded when this market had leverage", "این جلسه وقتی معامله شده که این بازار اهرم داشت"],
  [
    "This account was kept on another market, so it is not put back on this one.",
    "این حساب روی یه بازار دیگه نگه داشته شده، برای همین روی این یکی برنمی‌گرده.",
  ],
  ["This account could not be put back.", "این حساب رو نمی‌شه برگردوند."],
  // The trade panels, the modify dialog, the chart strip and the data window.
  ["Drag to move", "بکش تا جابه‌جا بشه"],
  ["Sell", "فروش"],
  ["Buy", "خرید"],
  ["Data window", "پنجرهٔ داده"],
  ["Balance", "بالانس"],
  ["Equity", "اکوییتی"],
  ["Margin", "مارجین"],
  ["Free margin", "مارجین آزاد"],
  ["Margin level", "سطح مارجین"],
  ["Floating", "سود و زیان شناور"],
  ["Spot", "اسپات"],
  ["Perpetual", "پرپچوال"],
  ["Symbol", "نماد"],
  ["Size", "اندازه"],
  ["Volume", "حجم"],
  ["Entry time", "زمان ورود"],
  ["Entry price", "قیمت ورود"],
  ["Liq \u2248", "لیکوئید \u2248"],
  ["Mark", "قیمت مارک"],
  ["Current price", "قیمت فعلی"],
  ["Funding", "فاندینگ"],
  ["Swap", "سواپ"],
  ["uPnL", "سود و زیان باز"],
  ["Profit", "سود"],
  ["BUY", "خرید"],
  ["SELL", "فروش"],
  ["LONG", "لانگ"],
  ["SHORT", "شورت"],
  ["Modify, partial close, break even", "ویرایش، بستن بخشی، سر به سر"],
  ["Close half", "نصفش رو ببند"],
  ["opens later", "بعداً باز می‌شه"],
  ["placed", "ثبت شده"],
  ["Reduce position only", "فقط کم کردن پوزیشن"],
  ["Heat", "فشار"],
  ["Reach", "رسید"],
  ["How far it went against you, and how far your way", "چقدر خلافت رفت و چقدر به نفعت"],
  ["Remove tag", "برداشتن برچسب"],
  ["Remove note", "برداشتن یادداشت"],
  ["Full trade detail", "همهٔ جزئیات معامله"],
  ["Watch this trade again", "این معامله رو دوباره ببین"],
  ["Tag this setup", "برای این ستاپ برچسب بزن"],
  ["Ticket", "تیکت"],
  ["Side", "جهت"],
  ["Long", "لانگ"],
  ["Short", "شورت"],
  ["Quantity", "مقدار"],
  ["{n} lots", "{n} لات"],
  ["Exit price", "قیمت خروج"],
  ["Stop loss", "حد ضرر"],
  ["Take profit", "حد سود"],
  ["Opened", "باز شد"],
  ["Held for", "مدت نگه‌داری"],
  ["Closed by", "بسته شد با"],
  ["Commission", "کمیسیون"],
  ["Notional", "ارزش اسمی"],
  ["Net P/L", "سود و زیان خالص"],
  ["R multiple", "ضریب R"],
  ["Against you", "خلاف تو"],
  ["In favour", "به نفع تو"],
  ["d", "روز"],
  ["h", "ساعت"],
  ["min", "دقیقه"],
  ["Result", "نتیجه"],
  ["Trades", "معامله‌ها"],
  ["Direction", "جهت"],
  ["Costs", "هزینه‌ها"],
  ["How far trades ran", "معامله‌ها چقدر رفتن"],
  ["By tag", "بر اساس برچسب"],
  ["Tag", "برچسب"],
  ["Win", "برد"],
  ["Net", "خالص"],
  ["Expectancy", "امید ریاضی"],
  ["days", "روز"],
  ["hours", "ساعت"],
  ["minutes", "دقیقه"],
  ["Net profit", "سود خالص"],
  ["Gross profit", "سود ناخالص"],
  ["Gross loss", "زیان ناخالص"],
  ["Profit factor", "پرافیت فکتور"],
  ["Max drawdown", "بیشترین افت سرمایه"],
  ["Total", "کل"],
  ["Won / lost", "برد / باخت"],
  ["Win rate", "درصد برد"],
  ["Average win", "میانگین برد"],
  ["Average loss", "میانگین باخت"],
  ["Payoff ratio", "نسبت سود به زیان"],
  ["Best / worst", "بهترین / بدترین"],
  ["Longest run won / lost", "طولانی‌ترین پشت سر هم برد / باخت"],
  ["Average hold", "میانگین نگه‌داری"],
  ["{n} ({pct}% won)", "{n} ({pct}٪ برد)"],
  ["Against, on winners", "خلاف جهت، توی بردها"],
  ["In favour, on losers", "به نفع، توی باخت‌ها"],
  ["Worst heat", "بدترین فشار"],
  ["Best reach", "بهترین رسید"],
  ["Captured of the best price", "چقدر از بهترین قیمت گرفته شد"],
  ["No position open", "هیچ پوزیشن بازی نیست"],
  ["Buy or sell and it appears here, with what it is doing.", "بخر یا بفروش تا اینجا بیاد، با کاری که داره می‌کنه."],
  ["No order waiting", "هیچ سفارشی منتظر نیست"],
  ["An order placed away from the market waits here until its price.", "سفارشی که دور از قیمت بازار ثبت بشه اینجا منتظر قیمتش می‌مونه."],
  ["Nothing closed yet", "هنوز چیزی بسته نشده"],
  ["Every trade you close lands here, with its picture and its reason.", "هر معامله‌ای که ببندی با عکسش و دلیلش اینجا میاد."],
  ["No report yet", "هنوز گزارشی نیست"],
  ["Close a few trades and the figures and the equity curve fill in here.", "چندتا معامله ببند تا عددها و نمودار اکوییتی اینجا پر بشن."],
  [
    "{n} of these trades closed after the moment on the chart. Going back moves the chart, not the account.",
    "{n} تا از این معامله‌ها بعد از لحظهٔ روی چارت بسته شدن. برگشتن چارت رو جابه‌جا می‌کنه، نه حساب رو.",
  ],
  ["The newest {n} of {all} closed trades are here. The journal has every one.", "جدیدترین {n} تا از {all} معاملهٔ بسته‌شده اینجاست. ژورنال همه‌شون رو داره."],
  ["Note for this trade", "یادداشت برای این معامله"],
  ["Leave it empty to remove the note.", "خالیش بذار تا یادداشت برداشته بشه."],
  ["Keep the note", "یادداشت رو نگه دار"],
  ["Which setup was this?", "این کدوم ستاپ بود؟"],
  ["Leave it empty to remove the setup.", "خالیش بذار تا ستاپ برداشته بشه."],
  ["Used so far:", "تا حالا استفاده شده:"],
  ["Keep the setup", "ستاپ رو نگه دار"],
  [
    "These figures are not converted yet. Until the rate for this day is here, {sym}\u2019s money is counted one for one as the account\u2019s.",
    "این عددها هنوز تبدیل نشدن. تا وقتی نرخ این روز نرسیده، پول {sym} یک به یک به پول حساب حساب می‌شه.",
  ],
  ["Converted to {unit} at the rates of the day being replayed.", "با نرخ‌های روزی که داره پخش می‌شه به {unit} تبدیل شده."],
  ["Converted to US dollars at the {pair} rate of the day being replayed.", "با نرخ {pair} روزی که داره پخش می‌شه به دلار آمریکا تبدیل شده."],
  ["The curve appears once you trade, or the replay runs", "نمودار وقتی معامله کنی یا ریپلی جلو بره پیدا می‌شه"],
  ["Trailing stop (pts)", "حد ضرر متحرک (پوینت)"],
  ["Apply", "اعمال"],
  ["Break even", "سر به سر"],
  ["Volume to close", "حجمی که بسته بشه"],
  ["Close part", "بستن بخشی"],
  ["{type} at {price}", "{type} در {price}"],
  ["Floating {pl} \u00B7 opened {when}", "شناور {pl} \u00B7 باز شده {when}"],
  ["Stop moved to entry", "حد ضرر رفت روی نقطهٔ ورود"],
  ["Set a volume to close, no smaller than the smallest size.", "یه حجم برای بستن بذار، نه کمتر از کوچک‌ترین اندازه."],
  ["The replay is still moving. Trade once it has landed.", "ریپلی هنوز داره جابه‌جا می‌شه. وقتی نشست معامله کن."],
  [
    "This trade opens later than the moment on the chart. Step forward to it, then close it.",
    "این معامله دیرتر از لحظهٔ روی چارت باز می‌شه. جلو برو تا بهش برسی، بعد ببندش.",
  ],
  ["manual", "دستی"],
  ["partial", "بخشی"],
  ["liquidated", "لیکوئید شد"],
  ["stopout", "استاپ اوت"],
  ["buy limit", "بای لیمیت"],
  ["sell limit", "سل لیمیت"],
  ["buy stop", "بای استاپ"],
  ["sell stop", "سل استاپ"],
  ["Size by risk and trade from lines", "اندازه رو از ریسک بگیر و با خط‌ها معامله کن"],
  ["Market", "بازار"],
  ["Risk", "ریسک"],
  ["Place them afresh", "دوباره از نو بذارشون"],
  ["Close all", "همه رو ببند"],
  ["Take the lines off", "خط‌ها رو بردار"],
  ["Place the lines", "خط‌ها رو بذار"],
  ["no target", "بدون حد سود"],
  ["{n} pts \u00B7 {price}", "{n} پوینت \u00B7 {price}"],
  ["{n} pts", "{n} پوینت"],
  ["now {r}", "الان {r}"],
  ["needs {m}, you have {free}", "{m} لازمه، {free} داری"],
  ["margin {m}", "مارجین {m}"],
  ["No lines on the chart: pick a side, the stop is {n} points off.", "خطی روی چارت نیست: یه طرف رو انتخاب کن، حد ضرر {n} پوینت فاصله داره."],
  ["The stop is under the entry, so this is a {type}.", "حد ضرر زیر نقطهٔ وروده، پس این یه {type}ـه."],
  ["The stop is over the entry, so this is a {type}.", "حد ضرر بالای نقطهٔ وروده، پس این یه {type}ـه."],
  ["The stop is under the price, so only a buy is possible.", "حد ضرر زیر قیمته، پس فقط خرید می‌شه."],
  ["The stop is over the price, so only a sell is possible.", "حد ضرر بالای قیمته، پس فقط فروش می‌شه."],
  // The chart: its notices, bid and ask, the months of its time axis.
  ["Fetching the candles", "در حال گرفتن کندل‌ها"],
  ["— dates hidden —", "— تاریخ‌ها پنهانه —"],
  ["bid", "بید"],
  ["ask", "اسک"],
  ["January", "ژانویه"],
  ["February", "فوریه"],
  ["March", "مارس"],
  ["April", "آوریل"],
  ["May", "مه"],
  ["June", "ژوئن"],
  ["July", "ژوئیه"],
  ["August", "اوت"],
  ["September", "سپتامبر"],
  ["October", "اکتبر"],
  ["November", "نوامبر"],
  ["December", "دسامبر"],
  // The chart clock's zones and the trading sessions.
  ["Most brokers", "بیشتر بروکرها"],
  ["Brokers on the US calendar", "بروکرهای تقویم آمریکا"],
  ["World time", "ساعت جهانی"],
  ["Broker clock", "ساعت بروکر"],
  ["Time zone", "منطقهٔ زمانی"],
  ["Tehran", "تهران"],
  ["London", "لندن"],
  ["New York", "نیویورک"],
  ["Chicago", "شیکاگو"],
  ["Frankfurt", "فرانکفورت"],
  ["Dubai", "دبی"],
  ["Tokyo", "توکیو"],
  ["Sydney", "سیدنی"],
  // The chart's colours.
  ["Background", "پس‌زمینه"],
  ["Grid lines", "خطوط شبکه"],
  ["Text", "متن"],
  ["Highlight", "رنگ برجسته"],
  ["News marks", "نشانه‌های خبر"],
  ["Bullish candle", "کندل صعودی"],
  ["Bearish candle", "کندل نزولی"],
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
  // The script translator and the runtime of translated scripts: what they refuse.
  ["has a loop whose start or end is not a number", "یه حلقه داره که شروع یا پایانش عدد نیست"],
  ["has a loop whose step is 0, so it would never end", "یه حلقه داره که گامش ۰ه، پس هیچ‌وقت تموم نمیشه"],
  ["has a loop whose step goes away from its end, so it would never end", "یه حلقه داره که گامش از پایانش دور میشه، پس هیچ‌وقت تموم نمیشه"],
  [
    "has loops that would run more than {n} times over these bars, which would freeze the window",
    "حلقه‌هایی داره که روی این کندل‌ها بیشتر از {n} بار اجرا میشن و پنجره رو قفل می‌کنن",
  ],
  [
    "has loops that run too long over these bars, which would freeze the window",
    "حلقه‌هایی داره که روی این کندل‌ها خیلی طول می‌کشن و پنجره رو قفل می‌کنن",
  ],
  ["\"{timeframe}\" is not a timeframe this can read", "«{timeframe}» تایم‌فریمی نیست که بشه خوندش"],
  ["asks for a timeframe below the chart’s, which is not in the data", "یه تایم‌فریم پایین‌تر از تایم‌فریم چارت می‌خواد که توی داده‌ها نیست"],
  ["\"{name}\" is not a name this can translate", "«{name}» اسمی نیست که بشه ترجمه‌اش کرد"],
  [
    "calls {name}(), which returns several series — write it as {shape} = {name}(…)",
    "{name}() رو صدا می‌زنه که چند سری برمی‌گردونه — این‌طوری بنویسش: {shape} = {name}(…)",
  ],
  ["could not read the expression near \"{near}\"", "عبارت نزدیک «{near}» خونده نشد"],
  ["declares \"{name}\" a second time, which this cannot translate", "«{name}» رو دوباره تعریف می‌کنه، که قابل ترجمه نیست"],
  ["does not say what \"{name}\" is", "نمیگه «{name}» چیه"],
  ["has a function \"{name}\" that names the argument \"{arg}\" twice", "یه تابع «{name}» داره که آرگومان «{arg}» رو دو بار آورده"],
  [
    "has a function \"{name}\" whose argument \"{arg}\" does not default to a fixed value",
    "یه تابع «{name}» داره که مقدار پیش‌فرض آرگومان «{arg}» ثابت نیست",
  ],
  ["has a function \"{name}\" whose arguments this cannot read near \"{near}\"", "یه تابع «{name}» داره که آرگومان‌هاش نزدیک «{near}» خونده نمیشن"],
  ["has a function \"{name}\" with nothing in it", "یه تابع «{name}» داره که چیزی توش نیست"],
  ["has a line inside \"{name}\" this cannot translate", "یه خط توی «{name}» داره که قابل ترجمه نیست"],
  ["has a line this cannot translate", "یه خط داره که قابل ترجمه نیست"],
  [
    "has a loop whose start is not a number: {name} changes from bar to bar",
    "یه حلقه داره که شروعش عدد نیست: {name} از یه کندل به کندل بعد عوض میشه",
  ],
  ["has a loop whose end is not a number: {name} changes from bar to bar", "یه حلقه داره که پایانش عدد نیست: {name} از یه کندل به کندل بعد عوض میشه"],
  ["has a loop whose step is not a number: {name} changes from bar to bar", "یه حلقه داره که گامش عدد نیست: {name} از یه کندل به کندل بعد عوض میشه"],
  ["has a loop with no start", "یه حلقهٔ بدون شروع داره"],
  ["has a loop with no end", "یه حلقهٔ بدون پایان داره"],
  ["has a loop with no step", "یه حلقهٔ بدون گام داره"],
  ["has an else with no if above it", "یه else داره که بالاش هیچ ifی نیست"],
  ["has an expression nested too deeply, which this cannot translate", "یه عبارت داره که بیش از حد تودرتوئه و قابل ترجمه نیست"],
  ["reads {name} outside request.security, which this cannot translate", "{name} رو بیرون از request.security می‌خونه، که قابل ترجمه نیست"],
  ["takes \"{name}\" twice from one call", "«{name}» رو از یه فراخوانی دو بار می‌گیره"],
  ["takes several values from {name}(), which this cannot translate", "از {name}() چند مقدار می‌گیره، که قابل ترجمه نیست"],
  ["uses switch as a value, which is not supported yet", "از switch به‌عنوان مقدار استفاده می‌کنه، که هنوز پشتیبانی نمیشه"],
  ["uses switch, which is not supported yet", "از switch استفاده می‌کنه، که هنوز پشتیبانی نمیشه"],
  ["uses {name} inside a loop, which is not supported yet", "از {name} توی حلقه استفاده می‌کنه، که هنوز پشتیبانی نمیشه"],
  ["uses {name}(), which this cannot translate", "از {name}() استفاده می‌کنه، که قابل ترجمه نیست"],
  ["contains a while loop", "یه حلقهٔ while داره"],
  ["depends on the chart context (barstate, timeframe or syminfo)", "به وضعیت چارت وابسته‌ست (barstate، timeframe یا syminfo)"],
  ["draws labels, boxes, lines or tables", "برچسب، جعبه، خط یا جدول می‌کشه"],
  [
    "gives {name}() a \"{arg}\" that changes from bar to bar, which this cannot translate",
    "به {name}() یه «{arg}» میده که از یه کندل به کندل بعد عوض میشه، که قابل ترجمه نیست",
  ],
  [
    "gives {name}() a trail_points and a trail_offset that are not the same, which this cannot translate",
    "به {name}() یه trail_points و یه trail_offset میده که با هم یکی نیستن، که قابل ترجمه نیست",
  ],
  ["gives {name}() an argument called \"{arg}\", which this cannot translate", "به {name}() یه آرگومان به اسم «{arg}» میده، که قابل ترجمه نیست"],
  ["reads something with request.* that is not a higher timeframe of this symbol", "با request.* چیزی می‌خونه که تایم‌فریم بالاتر همین نماد نیست"],
  [
    "reads the state of its own account (strategy.position_size and the like), which is not known while the rules are being read",
    "وضعیت حساب خودش رو می‌خونه (strategy.position_size و مانند اون)، که موقع خوندن قانون‌ها معلوم نیست",
  ],
  [
    "reads the trading session (session.ismarket and the like), which these bars do not carry",
    "سشن معاملاتی رو می‌خونه (session.ismarket و مانند اون)، که این کندل‌ها همراهشون ندارن",
  ],
  ["reads {name}, which this cannot translate", "{name} رو می‌خونه، که قابل ترجمه نیست"],
  ["uses a strategy call this cannot translate", "یه فراخوانی استراتژی داره که قابل ترجمه نیست"],
  ["uses arrays, matrices or maps", "از آرایه، ماتریس یا map استفاده می‌کنه"],
  ["not a script this can translate", "اسکریپتی نیست که بشه ترجمه‌اش کرد"],
  ["never enters a trade", "هیچ‌وقت وارد معامله نمیشه"],
  ["the strategy has no strategy.entry()", "استراتژی هیچ strategy.entry() ای نداره"],
  ["draws nothing this can show", "چیزی نمی‌کشه که بشه نشونش داد"],
  ["the script has no plot() and marks nothing", "اسکریپت هیچ plot() ای نداره و چیزی رو علامت نمی‌زنه"],
  [
    "is {kb} KB once translated, and a file here may be at most {most} KB",
    "بعد از ترجمه {kb} کیلوبایت میشه، ولی یه فایل اینجا حداکثر {most} کیلوبایت می‌تونه باشه",
  ],
  [
    "reads names before they are written, one through another, in a chain too long to work out, which this cannot translate",
    "اسم‌ها رو قبل از اینکه نوشته بشن، یکی از راه دیگری، توی زنجیره‌ای می‌خونه که برای حساب کردن خیلی درازه، که قابل ترجمه نیست",
  ],
  ["has a source input with no default", "یه ورودی منبع بدون مقدار پیش‌فرض داره"],
  ["has an input this cannot express as a number", "یه ورودی داره که نمیشه به‌صورت عدد نوشتش"],
  ["assigns to \"{name}\" with := before it exists", "با := به «{name}» مقدار میده قبل از اینکه وجود داشته باشه"],
  [
    "declares \"{name}\" again inside an if or a loop, which in Pine is a new name there and not the one outside; write := to change that one",
    "«{name}» رو دوباره داخل یه if یا حلقه تعریف می‌کنه، که توی Pine اونجا یه اسم تازه‌ست و همون بیرونی نیست؛ برای عوض کردن اون یکی := بنویس",
  ],
  ["gives {name}() more arguments than it takes", "به {name}() بیشتر از اونی که می‌گیره آرگومان میده"],
  ["calls {name}() without its argument \"{arg}\"", "{name}() رو بدون آرگومان «{arg}»ش صدا می‌زنه"],
  [
    "has functions that call one another more than {n} times for one value, which would freeze the window",
    "تابع‌هایی داره که برای یه مقدار بیشتر از {n} بار همدیگه رو صدا می‌زنن و پنجره رو قفل می‌کنن",
  ],
  ["reads a different symbol, which is not downloaded here", "یه نماد دیگه رو می‌خونه، که اینجا دانلود نشده"],
  ["has a request.security with nothing to work out", "یه request.security داره که چیزی برای حساب کردن نداره"],
  ["asks for lookahead, which would let it read a bar that has not finished", "lookahead می‌خواد، که باعث میشه کندلی رو بخونه که هنوز تموم نشده"],
  [
    "asks request.security for \"{name}\", which cannot be worked out again on the other timeframe",
    "از request.security «{name}» رو می‌خواد، که نمیشه روی اون تایم‌فریم دیگه دوباره حسابش کرد",
  ],
  ["nests request.security more than {n} levels deep", "request.security رو بیشتر از {n} لایه تودرتو می‌کنه"],
  ["has a loop that is never closed", "یه حلقه داره که هیچ‌وقت بسته نمیشه"],
  ["places orders but does not declare itself a strategy()", "سفارش می‌ذاره ولی خودش رو strategy() معرفی نمی‌کنه"],
  [
    "decides long or short from something that is not strategy.long or strategy.short",
    "خرید یا فروش رو از چیزی تعیین می‌کنه که strategy.long یا strategy.short نیست",
  ],
  [
    "gives {name}() an \"{arg}\" that is not written out as text, which this cannot translate",
    "به {name}() یه «{arg}» میده که به‌صورت متن نوشته نشده، که قابل ترجمه نیست",
  ],
  [
    "gives {name}() a \"{arg}\" whose unit this cannot work out from the prices it is made of",
    "به {name}() یه «{arg}» میده که واحدش رو نمیشه از قیمت‌هایی که ازشون ساخته شده فهمید",
  ],
  ["has a {name} with nothing to mark", "یه {name} داره که چیزی برای علامت زدن نداره"],
  [
    "adds a written number to a price handed to {name}(), or compares the two, which this cannot translate",
    "یه عدد نوشته‌شده رو به قیمتی که به {name}() داده شده اضافه می‌کنه، یا این دو رو مقایسه می‌کنه، که قابل ترجمه نیست",
  ],
  [
    "rounds a price handed to {name}(), or takes its log, which this cannot translate",
    "قیمتی رو که به {name}() داده شده گرد می‌کنه، یا لگاریتمش رو می‌گیره، که قابل ترجمه نیست",
  ],
  [
    "divides a price by a written number as small as a pip or a tick, which this cannot translate",
    "یه قیمت رو بر عددی نوشته‌شده به کوچیکی یه پیپ یا تیک تقسیم می‌کنه، که قابل ترجمه نیست",
  ],
  [
    "multiplies, roots or inverts a price and then adds the answer to a price or a written number, or compares the two, which this cannot translate",
    "یه قیمت رو ضرب می‌کنه، جذرش رو می‌گیره یا معکوسش می‌کنه و بعد جواب رو به یه قیمت یا یه عدد نوشته‌شده اضافه می‌کنه، یا این دو رو مقایسه می‌کنه، که قابل ترجمه نیست",
  ],
  [
    "calls {name}() only on some bars (inside an if, a ?: or an and/or), which this cannot translate",
    "{name}() رو فقط روی بعضی کندل‌ها صدا می‌زنه (داخل یه if، یه ?: یا یه and/or)، که قابل ترجمه نیست",
  ],
  [
    "hands {name}() a value worked out bar by bar, which this cannot translate",
    "به {name}() مقداری میده که کندل به کندل حساب شده، که قابل ترجمه نیست",
  ],
  // Drawings on the chart: the tools, their groups and the readouts.
  ["Cursor", "نشانگر"],
  ["Trend line", "خط روند"],
  ["Ray", "پرتو"],
  ["Extended line", "خط ممتد"],
  ["Arrow", "پیکان"],
  ["Horizontal line", "خط افقی"],
  ["Horizontal ray", "پرتو افقی"],
  ["Vertical line", "خط عمودی"],
  ["Parallel channel", "کانال موازی"],
  ["Pitchfork", "چنگال اندروز"],
  ["Fibonacci retracement", "اصلاح فیبوناچی"],
  ["Fibonacci extension", "گسترش فیبوناچی"],
  ["Fibonacci fan", "بادبزن فیبوناچی"],
  ["Fibonacci time zones", "نواحی زمانی فیبوناچی"],
  ["Rectangle", "مستطیل"],
  ["Ellipse", "بیضی"],
  ["Triangle", "مثلث"],
  ["Measure", "اندازه‌گیری"],
  ["Long position", "موقعیت خرید"],
  ["Short position", "موقعیت فروش"],
  ["Price range", "بازه قیمت"],
  ["Date range", "بازه زمانی"],
  ["Note", "یادداشت"],
  ["Mark up", "علامت بالا"],
  ["Mark down", "علامت پایین"],
  ["Lines", "خط‌ها"],
  ["Shapes", "شکل‌ها"],
  ["Analysis", "تحلیل"],
  ["Notes", "یادداشت‌ها"],
  ["Write here", "اینجا بنویس"],
  ["pts", "پوینت"],
  ["bars", "کندل"],
  ["{d}d {h}h", "{d} روز {h} ساعت"],
  ["{h}h {m}m", "{h} ساعت {m} دقیقه"],
  ["{m}m", "{m} دقیقه"],
  // The chart settings sheet.
  ["Candle style", "سبک کندل"],
  ["Colours", "رنگ‌ها"],
  ["What is drawn", "چه چیزی رسم شود"],
  ["Sessions", "سشن‌ها"],
  ["Clock", "ساعت"],
  ["Faults", "خطاها"],
  ["Theme", "پوسته"],
  ["Dark", "تیره"],
  ["Light", "روشن"],
  ["Reset to defaults", "بازگشت به پیش‌فرض"],
  ["Cancel", "انصراف"],
  ["Done", "تمام"],
  ["Preview", "پیش‌نمایش"],
  ["How a candle is drawn", "کندل چطور رسم شود"],
  ["Candles", "کندل‌ها"],
  ["Bars", "میله‌ای"],
  ["Line chart", "نمودار خطی"],
  ["Heikin Ashi", "هیکن آشی"],
  ["Body", "بدنه"],
  ["Wick", "سایه"],
  ["Outline", "حاشیه"],
  ["Follow the body again", "دوباره از بدنه پیروی کند"],
  ["Hollow body", "بدنهٔ توخالی"],
  ["Wick thickness", "ضخامت سایه"],
  ["Candle width", "پهنای کندل"],
  ["A hollow candle is drawn as its outline alone, which is how MetaTrader draws a rising one. The wick and the outline follow the body's colour until you give them one of their own.", "کندل توخالی فقط با حاشیه‌اش رسم می‌شود، همان‌طور که متاتریدر کندل صعودی را می‌کشد. سایه و حاشیه تا وقتی رنگ خودشان را ندهی از رنگ بدنه پیروی می‌کنند."],
  ["The default look", "ظاهر پیش‌فرض"],
  ["Brightness, contrast and every colour are the defaults. Nothing here can be nudged by accident.", "روشنایی، کنتراست و همهٔ رنگ‌ها پیش‌فرض هستند. اینجا چیزی تصادفی تغییر نمی‌کند."],
  ["Use my own colours…", "رنگ‌های خودم را به کار ببر…"],
  ["You are using your own colours.", "داری از رنگ‌های خودت استفاده می‌کنی."],
  ["Use the default colours", "رنگ‌های پیش‌فرض را به کار ببر"],
  ["Brightness", "روشنایی"],
  ["Contrast", "کنتراست"],
  ["Reset these five", "این پنج تا را برگردان"],
  ["Your own colours are back.", "رنگ‌های خودت برگشتند."],
  ["Your own colours and brightness are back. Everything here moves them, and the button above puts ours back.", "رنگ‌ها و روشنایی خودت برگشتند. هر چیزی اینجا آن‌ها را تغییر می‌دهد و دکمهٔ بالا تنظیمات ما را برمی‌گرداند."],
  ["as built", "همان‌طور که ساخته شده"],
  ["dimmest", "کم‌نورترین"],
  ["brightest", "روشن‌ترین"],
  ["softer", "ملایم‌تر"],
  ["brighter", "روشن‌تر"],
  ["softest", "ملایم‌ترین"],
  ["hardest", "تندترین"],
  ["harder", "تندتر"],
  ["Grid", "شبکه"],
  ["Daily separators", "جداکنندهٔ روزانه"],
  ["A line at the start of each day, the way MetaTrader draws it.", "یک خط در شروع هر روز، همان‌طور که متاتریدر می‌کشد."],
  ["Bid / ask lines", "خطوط بید / اسک"],
  ["Draw the trading sessions as bands of light that rise and fade into each other, instead of columns with hard edges. Where two sessions overlap the light adds.", "سشن‌ها را به شکل نوارهای نوری بکش که در هم محو می‌شوند، به جای ستون‌هایی با لبهٔ تیز. جایی که دو سشن روی هم می‌افتند نور جمع می‌شود."],
  ["Follow the newest candle", "دنبال کردن تازه‌ترین کندل"],
  ["While the replay is playing, keep the newest candle in view.", "وقتی بازپخش در حال اجراست، تازه‌ترین کندل را در دید نگه دار."],
  ["Margin on the right", "فاصله در سمت راست"],
  ["Leave empty space between the newest candle and the right edge.", "بین تازه‌ترین کندل و لبهٔ راست فضای خالی بگذار."],
  ["Mark high-impact news", "علامت‌گذاری خبرهای مهم"],
  ["Put a mark on the chart where a high-impact economic release lands.", "جایی که یک خبر اقتصادی مهم منتشر می‌شود روی نمودار علامت بگذار."],
  ["Buy and sell on the chart", "خرید و فروش روی نمودار"],
  ["Put Buy and Sell, and the account, across the top of the chart.", "خرید و فروش و حساب را در بالای نمودار بگذار."],
  ["Shade strength", "شدت سایه"],
  ["Hours are UTC and never move with daylight saving, so the same time of day looks the same all the way through a replay.", "ساعت‌ها به وقت UTC هستند و با ساعت تابستانی جابه‌جا نمی‌شوند، پس یک ساعت از روز در سراسر بازپخش یکسان دیده می‌شود."],
  ["Your broker's clock", "ساعت بروکر شما"],
  ["Cities", "شهرها"],
  ["Fixed offset", "اختلاف ثابت"],
  ["winter", "زمستان"],
  ["summer", "تابستان"],
  ["Nothing here touches the account, only what you see.", "هیچ چیز اینجا به حساب دست نمی‌زند، فقط به آنچه می‌بینی."],
  ["When something goes wrong", "وقتی مشکلی پیش می‌آید"],
  ["Tell us when the program hits a fault", "وقتی برنامه به خطا خورد به ما خبر بده"],
  ["That did not go through. Check your connection and try again — nothing here has changed.", "انجام نشد. اتصالت را بررسی کن و دوباره امتحان کن — اینجا چیزی تغییر نکرده."],
  ["Everything here is already the default.", "همه چیز اینجا از قبل پیش‌فرض است."],
  ["Back to the defaults.", "به پیش‌فرض‌ها برگشت."],
  ["Turn the crosshair on", "روشن کردن خط نشانه"],
  // The drawing tool palette.
  ["Select and move a drawing; click empty space to pan the chart.", "یک رسم را انتخاب و جابه‌جا کن؛ روی جای خالی کلیک کن تا نمودار را بکشی."],
  ["Click two points to draw a straight line between them.", "روی دو نقطه کلیک کن تا خطی صاف بینشان کشیده شود."],
  ["A line from the first point through the second, extended forward only.", "خطی از نقطهٔ اول که از نقطهٔ دوم می‌گذرد و فقط رو به جلو ادامه دارد."],
  ["A line through two points, extended both directions to the edges.", "خطی از دو نقطه که از هر دو طرف تا لبه‌ها ادامه دارد."],
  ["A straight arrow from the first point to the second.", "پیکانی صاف از نقطهٔ اول به نقطهٔ دوم."],
  ["A price level drawn straight across the whole chart.", "یک سطح قیمت که سرتاسر نمودار کشیده می‌شود."],
  ["A level from where you put it, carried forward only.", "سطحی از جایی که می‌گذاری، فقط رو به جلو."],
  ["A time marker drawn straight down the whole chart.", "نشانگر زمانی که از بالا تا پایین نمودار کشیده می‌شود."],
  ["Two parallel trend lines; the third click sets the width.", "دو خط روند موازی؛ کلیک سوم پهنا را تعیین می‌کند."],
  ["Three clicks: a pivot, then the swing after it. The median runs through the middle of the two, with a parallel on each.", "سه کلیک: یک نقطهٔ چرخش و سپس نوسان بعد از آن. خط میانه از وسط آن دو می‌گذرد و روی هر کدام یک خط موازی هست."],
  ["The common pullback levels (0.382, 0.5, 0.618…) between two points.", "سطوح رایج اصلاح (0.382، 0.5، 0.618…) بین دو نقطه."],
  ["Projected targets beyond a move — where an extension may reach.", "هدف‌های فراتر از یک حرکت — جایی که گسترش ممکن است برسد."],
  ["Fibonacci levels drawn as trend lines fanning out from a pivot.", "سطوح فیبوناچی به شکل خطوط روندی که از یک نقطهٔ چرخش باز می‌شوند."],
  ["Vertical Fibonacci spacings in time, for turning points.", "فاصله‌های عمودی فیبوناچی در زمان، برای نقاط برگشت."],
  ["Drag a box to mark a zone (supply/demand, a range).", "یک کادر بکش تا یک ناحیه را علامت بزنی (عرضه/تقاضا، یک رنج)."],
  ["Drag to mark a rounded area on the chart.", "بکش تا ناحیه‌ای گرد روی نمودار علامت بخورد."],
  ["A three-point shape — patterns, flags, wedges.", "شکلی سه‌نقطه‌ای — الگوها، پرچم‌ها، گوه‌ها."],
  ["Drag to read the move in points, in price and in time.", "بکش تا حرکت را به پوینت، قیمت و زمان بخوانی."],
  ["Draw a buy: click the entry, drag to the stop. The target lands at twice the risk.", "یک خرید بکش: روی ورود کلیک کن و تا حد ضرر بکش. هدف در دو برابر ریسک قرار می‌گیرد."],
  ["Draw a sell: click the entry, drag to the stop. The target lands at twice the risk.", "یک فروش بکش: روی ورود کلیک کن و تا حد ضرر بکش. هدف در دو برابر ریسک قرار می‌گیرد."],
  ["Measure the distance between two prices.", "فاصلهٔ بین دو قیمت را اندازه بگیر."],
  ["Count the bars and time between two dates.", "کندل‌ها و زمان بین دو تاریخ را بشمار."],
  ["Write something on the chart at the bar it is about.", "کنار کندل مربوط، چیزی روی نمودار بنویس."],
  ["A mark under a bar, for the ones worth finding again.", "علامتی زیر یک کندل، برای آن‌هایی که ارزش دوباره پیدا کردن دارند."],
  ["A mark above a bar, for the ones worth finding again.", "علامتی بالای یک کندل، برای آن‌هایی که ارزش دوباره پیدا کردن دارند."],
  ["Trend lines, rays, channels — the freehand lines.", "خطوط روند، پرتوها، کانال‌ها — خط‌های آزاد."],
  ["Fibonacci retracements, extensions, fans and time zones.", "اصلاح، گسترش، بادبزن و نواحی زمانی فیبوناچی."],
  ["Rectangles, ellipses and triangles to mark areas.", "مستطیل، بیضی و مثلث برای علامت زدن نواحی."],
  ["Measure, long/short position tools, and price/date ranges.", "اندازه‌گیری، ابزار موقعیت خرید/فروش و بازه‌های قیمت/زمان."],
  ["Write on the chart, and mark the bars worth finding again.", "روی نمودار بنویس و کندل‌هایی را که ارزش دوباره پیدا کردن دارند علامت بزن."],
  ["press the arrow for the rest", "برای بقیه روی فلش بزن"],
  ["Chart settings — background, candle colours, grid, time zone", "تنظیمات نمودار — پس‌زمینه، رنگ کندل‌ها، شبکه، منطقهٔ زمانی"],
  ["Favourites — your starred drawing tools", "علاقه‌مندی‌ها — ابزارهای رسمی که ستاره زده‌ای"],
  ["Magnet — Snap a drawing to the nearest open, high, low or close.", "آهنربا — رسم را به نزدیک‌ترین باز، سقف، کف یا بسته شدن بچسبان."],
  ["Lock the drawings — Keep them where they are, so a pan cannot drag one.", "قفل رسم‌ها — سر جایشان بمانند تا کشیدن نمودار جابه‌جایشان نکند."],
  ["Hide the drawings — Take them off the chart without deleting them.", "پنهان کردن رسم‌ها — بدون حذف از روی نمودار برداشته شوند."],
  ["Remove all drawings from the chart", "حذف همهٔ رسم‌ها از نمودار"],
  ["Favourite", "علاقه‌مندی"],
  ["Favourites", "علاقه‌مندی‌ها"],
  ["Drag the bar to move this", "برای جابه‌جایی، نوار را بکش"],
  ["Star a tool to keep it here", "به یک ابزار ستاره بده تا اینجا بماند"],
  ["Your drawings are shown again, so you can see what you place.", "رسم‌هایت دوباره نشان داده شدند تا ببینی چه می‌گذاری."],
  ["The drawings are locked. Unlock them first.", "رسم‌ها قفل هستند. اول قفلشان را باز کن."],
  ["Remove every drawing?", "همهٔ رسم‌ها حذف شوند؟"],
  ["The drawing on this chart is removed. This cannot be undone.", "رسم روی این نمودار حذف می‌شود. این کار برگشت‌پذیر نیست."],
  ["{n} drawings on this chart are removed. This cannot be undone.", "{n} رسم روی این نمودار حذف می‌شوند. این کار برگشت‌پذیر نیست."],
  ["Remove them", "حذفشان کن"],
  ["Keep them", "نگهشان دار"],
  // The drawing style bar and the Fibonacci sheet.
  ["Colour", "رنگ"],
  ["Line", "خط"],
  ["Thickness and dashes", "ضخامت و خط‌چین"],
  ["Levels", "سطح‌ها"],
  ["Delete", "حذف"],
  ["Delete (Del)", "حذف (Del)"],
  ["Light blue", "آبی روشن"],
  ["Blue", "آبی"],
  ["Deep blue", "آبی تیره"],
  ["Green", "سبز"],
  ["Amber", "کهربایی"],
  ["Orange", "نارنجی"],
  ["Red", "قرمز"],
  ["Purple", "بنفش"],
  ["Grey", "خاکستری"],
  ["White", "سفید"],
  ["Thinnest line", "نازک‌ترین خط"],
  ["Thin line", "خط نازک"],
  ["Medium line", "خط متوسط"],
  ["Thick line", "خط ضخیم"],
  ["solid", "یکدست"],
  ["dashed", "خط‌چین"],
  ["dotted", "نقطه‌چین"],
  ["Retracement", "اصلاح"],
  ["Extension", "گسترش"],
  ["Fan", "بادبزن"],
  ["Time zones", "نواحی زمانی"],
  ["Each line stands this many times the length of the move, counted from where it began. Whole numbers.", "هر خط به این تعداد برابرِ طول حرکت، از جایی که شروع شد، فاصله دارد. فقط عدد صحیح."],
  ["Fractions of the move. 0.5 is halfway back; anything over 1 is past the far end of it.", "کسری از حرکت. ۰٫۵ یعنی نیمهٔ راه برگشت؛ هر چیز بیشتر از ۱ از انتهای حرکت جلوتر است."],
  ["Add a level", "افزودن سطح"],
  ["What is written beside them", "چه چیزی کنارشان نوشته شود"],
  ["The ratio", "نسبت"],
  ["The price", "قیمت"],
  ["Carry the lines to the right edge", "خط‌ها تا لبهٔ راست ادامه پیدا کنند"],
  ["Back to the first settings", "برگشت به تنظیمات اولیه"],
  ["Remove", "حذف کردن"],
  // The replay engine.
  ["End of history", "آخر تاریخچه"],
  ["Paused at {time} UTC", "ساعت {time} به وقت UTC متوقف شد"],
  ["Asked to stop at {asked} UTC. The market was shut, so it stopped at {time}.", "خواسته بودی ساعت {asked} به وقت UTC متوقف بشه. بازار بسته بود، برای همین ساعت {time} متوقف شد."],
  ["The account started over at this moment. The trade or order it held is gone.", "حساب از همین لحظه از نو شروع شد. معامله یا سفارشی که داشت پاک شد."],
  ["The account started over at this moment. The {n} trades and orders it held are gone.", "حساب از همین لحظه از نو شروع شد. {n} معامله و سفارشی که داشت پاک شد."],
  ["A shared challenge is being played. Play it to its end first.", "یه چالش مشترک در جریانه. اول تا آخرش بازی کن."],
  ["A challenge is running. End it first, then move the replay to another moment.", "یه چالش در جریانه. اول تمومش کن، بعد ریپلی رو ببر یه لحظهٔ دیگه."],
  ["{what} took {ms} ms", "{what} {ms} میلی‌ثانیه طول کشید"],
  ["no ticks", "تیکی نیست"],
  ["ticks unavailable", "تیک‌ها در دسترس نیستن"],
  // The context chart and the jump window.
  ["Context", "کانتکست"],
  ["Higher timeframe", "تایم‌فریم بالاتر"],
  ["Hide", "پنهان کردن"],
  ["Month", "ماه"],
  ["Year", "سال"],
  ["Go to this date", "برو به این تاریخ"],
  ["Random date", "تاریخ تصادفی"],
  ["No session is open", "هیچ سشنی باز نیست"],
  ["History runs from {a} to {b}.", "تاریخچه از {a} تا {b} هست."],
  ["Write the date as year-month-day and the time as hour:minute.", "تاریخ رو به شکل سال-ماه-روز و ساعت رو به شکل ساعت:دقیقه بنویس."],
  [
    "That date is outside the history you have. {name} runs from {from} to {to}.",
    "این تاریخ بیرون از تاریخچه‌ایه که داری. {name} از {from} تا {to} هست.",
  ],
  // The movable folders, their cards and the screenshot files.
  ["Every time you open or close a trade, a picture of the chart is kept here.", "هر بار که یه معامله باز یا بسته می‌کنی، یه عکس از چارت اینجا نگه داشته می‌شه."],
  [
    "The pictures you have already taken stay where they are. From now on they are saved in the new folder.",
    "عکس‌هایی که تا حالا گرفتی همون‌جا که هستن می‌مونن. از این به بعد توی پوشهٔ جدید ذخیره می‌شن.",
  ],
  ["The two files MetaTrader needs", "دو فایلی که متاتریدر لازم داره"],
  [
    "The history and the import script are written here, ready to drag into MetaTrader.",
    "تاریخچه و اسکریپت وارد کردن اینجا نوشته می‌شن، آماده که بکشیشون توی متاتریدر.",
  ],
  [
    "What was exported before stays where it is. The next export goes to the new folder.",
    "چیزایی که قبلاً خروجی گرفته شدن همون‌جا می‌مونن. خروجی بعدی می‌ره توی پوشهٔ جدید.",
  ],
  ["Indicators you wrote yourself", "اندیکاتورهایی که خودت نوشتی"],
  [
    "A .js file dropped in here appears in the lists with a star beside it. EXAMPLE.js in it is a working one to copy.",
    "هر فایل .js که اینجا بندازی توی فهرست‌ها با یه ستاره کنارش پیدا می‌شه. EXAMPLE.js توش یه نمونهٔ سالمه که می‌تونی ازش کپی کنی.",
  ],
  ["Nothing is deleted from the old folder.", "از پوشهٔ قدیمی چیزی پاک نمی‌شه."],
  ["Bring what I have already written across", "چیزایی که تا حالا نوشتم رو هم بیار"],
  ["cannot be found", "پیدا نمی‌شه"],
  ["made when first used", "اولین بار که لازم بشه ساخته می‌شه"],
  ["you moved it", "جاش رو عوض کردی"],
  ["where it started", "سر جای اولش"],
  [
    "That folder is not there any more. Choose another one, or put it back to where it started.",
    "اون پوشه دیگه اونجا نیست. یکی دیگه انتخاب کن، یا برش گردون سر جای اولش.",
  ],
  ["Choose another folder", "یه پوشهٔ دیگه انتخاب کن"],
  ["Open it", "بازش کن"],
  ["Put it back where it started", "برش گردون سر جای اولش"],
  ["This computer cannot open the folder picker.", "این کامپیوتر نمی‌تونه پنجرهٔ انتخاب پوشه رو باز کنه."],
  ["This system would not open the folder picker.", "این سیستم پنجرهٔ انتخاب پوشه رو باز نکرد."],
  ["Where should this go?", "این کجا بره؟"],
  ["Keep it here", "همین‌جا نگهش دار"],
  ["Saved. This is where it goes now.", "ذخیره شد. از حالا اینجا می‌ره."],
  ["Put back to where it started.", "برگشت سر جای اولش."],
  ["This system would not open it.", "این سیستم بازش نکرد."],
  ["no such folder", "همچین پوشه‌ای نیست"],
  [
    "Other people on this computer can change files in that folder, so indicators cannot be kept there.",
    "آدم‌های دیگه‌ای که از این کامپیوتر استفاده می‌کنن می‌تونن فایل‌های اون پوشه رو عوض کنن، پس نمی‌شه اندیکاتورها رو اونجا نگه داشت.",
  ],
  ["outside the screenshots folder", "بیرون از پوشهٔ اسکرین‌شات‌ها"],
  ["not a screenshot", "این اسکرین‌شات نیست"],
  ["no such screenshot", "همچین اسکرین‌شاتی نیست"],
  ["cannot open a folder on this system", "روی این سیستم نمی‌شه پوشه باز کرد"],
  ["Language", "زبان"],
  [
    "The background part of the program has stopped. Close it and open it again.",
    "بخش پشت‌صحنهٔ برنامه متوقف شده. ببندش و دوباره بازش کن.",
  ],
  ["The server could not be reached. Try again in a moment.", "به سرور نرسیدیم. یه لحظهٔ دیگه دوباره امتحان کن."],
  // The simulated account's settings card, real ticks and the daily pause.
  ["Every figure here needs a number.", "هر خونهٔ اینجا یه عدد لازم داره."],
  ["A starting balance has to be more than nothing.", "موجودی اول باید بیشتر از هیچ باشه."],
  ["Leverage is at least 1 to 1.", "اهرم دست‌کم ۱ به ۱ه."],
  ["A coin market goes up to 125 to 1.", "بازار رمزارز تا ۱۲۵ به ۱ می‌ره."],
  ["A spread cannot be below zero — that would buy cheaper than it sells.", "اسپرد نمی‌تونه زیر صفر باشه — یعنی ارزون‌تر از فروش بخری."],
  ["A stop-out is a percentage, so it sits between 0 and 100.", "استاپ‌اوت یه درصده، پس بین ۰ و ۱۰۰ می‌مونه."],
  ["A commission cannot be below zero.", "کمیسیون نمی‌تونه زیر صفر باشه."],
  ["A swap has to be a number.", "سواپ باید یه عدد باشه."],
  ["A challenge is being played. Finish it first, then change the account.", "یه چالش در جریانه. اول تمومش کن، بعد حساب رو عوض کن."],
  [
    "The chart could not move to that moment, so the account was not restarted. Its settings are as they were.",
    "نمودار نتونست به اون لحظه بره، برای همین حساب از نو شروع نشد. تنظیماتش همونه که بود.",
  ],
  ["Account restarted with the new settings", "حساب با تنظیمات تازه از نو شروع شد"],
  ["Fetching the real quotes for the hour ahead", "داریم قیمت‌های واقعی ساعت پیش رو رو می‌گیریم"],
  ["Back to four prices a minute", "برگشت به چهار قیمت در دقیقه"],
  ["The replay will not stop itself", "بازپخش خودش نمی‌ایسته"],
  ["The replay will stop at {time} UTC each day", "بازپخش هر روز ساعت {time} به وقت UTC می‌ایسته"],
  ["The market's own", "پول خود بازار"],
  ["Starting balance", "موجودی اول"],
  ["Spread when the bars carry none (points)", "اسپرد وقتی کندل‌ها اسپرد ندارن (پوینت)"],
  ["Stop-out level (%)", "سطح استاپ‌اوت (٪)"],
  ["Commission per lot, round trip", "کمیسیون هر لات، رفت و برگشت"],
  ["Swap per lot per night, long", "سواپ هر لات در هر شب، خرید"],
  ["Swap per lot per night, short", "سواپ هر لات در هر شب، فروش"],
  ["Account money", "پول حساب"],
  ["Start the account over with these", "حساب رو با این‌ها از نو شروع کن"],
  ["Real ticks in the replay", "تیک‌های واقعی در بازپخش"],
  ["Pause the replay each day at (UTC)", "هر روز بازپخش رو این ساعت نگه دار (UTC)"],
  ["Finish the shared challenge, blind practice or review first, then start this one.", "اول چالش مشترک، تمرین کور یا مرور رو تموم کن، بعد این یکی رو شروع کن."],
  ["This page opens in Tolmar's own window", "این صفحه توی پنجرهٔ خود تولمار باز می‌شه"],
  [
    "Open Tolmar from its icon, or open the launch page it printed when it was started without a window. The address alone is not enough.",
    "تولمار رو از آیکونش باز کن، یا صفحهٔ شروعی رو که وقتی بدون پنجره اجرا شد چاپ کرد باز کن. فقط نشونی کافی نیست.",
  ],
  // The order ticket and placing trades.
  ["Order ticket", "برگهٔ سفارش"],
  ["Bid", "قیمت فروش"],
  ["Ask", "قیمت خرید"],
  ["Spread", "اسپرد"],
  ["Limit", "لیمیت"],
  ["Stop", "استاپ"],
  ["Price", "قیمت"],
  ["Lots", "لات"],
  ["Risk %", "درصد ریسک"],
  ["Volume (lots)", "حجم (لات)"],
  ["Risk of balance (%)", "ریسک از موجودی (٪)"],
  ["Stop loss (pts)", "حد ضرر (پوینت)"],
  ["Take profit (pts)", "حد سود (پوینت)"],
  ["Place buy", "ثبت خرید"],
  ["Place sell", "ثبت فروش"],
  ["Place long", "ثبت لانگ"],
  ["Place short", "ثبت شورت"],
  ["SL", "حد ضرر"],
  ["TP", "حد سود"],
  ["drag to set", "بکش تا تنظیم شه"],
  ["Holding", "دارایی"],
  ["Return on margin", "بازده روی مارجین"],
  ["room left", "جای باقی‌مونده"],
  ["ticks", "تیک‌ها"],
  ["four prices", "چهار قیمت"],
  ["Real ticks are not available for this minute, so it is walked as four prices.", "تیک‌های واقعی این دقیقه در دسترس نیست، برای همین با چهار قیمت طی می‌شه."],
  ["Open an instrument before trading.", "قبل از معامله یه نماد باز کن."],
  ["Open the perpetual to trade this pair.", "برای معاملهٔ این جفت، پرپچوال رو باز کن."],
  ["No live price on this chart yet — step the replay forward, or the instrument has no readable history.", "هنوز قیمت زنده‌ای روی این چارت نیست — ری‌پلی رو جلو ببر، یا این نماد تاریخچهٔ خوانایی نداره."],
  ["Set a price for the order", "یه قیمت برای سفارش بذار"],
  ["You hold {have} {coin}, not {lots}.", "{have} {coin} داری، نه {lots}."],
  ["The lines on the chart are a sell. Move the stop under the entry, or take the lines off, to buy.", "خط‌های روی چارت فروشن. برای خرید، حد ضرر رو ببر زیر ورود، یا خط‌ها رو بردار."],
  ["The lines on the chart are a sell. Move the stop under the price, or take the lines off, to buy.", "خط‌های روی چارت فروشن. برای خرید، حد ضرر رو ببر زیر قیمت، یا خط‌ها رو بردار."],
  ["The lines on the chart are a buy. Move the stop over the entry, or take the lines off, to sell.", "خط‌های روی چارت خریدن. برای فروش، حد ضرر رو ببر بالای ورود، یا خط‌ها رو بردار."],
  ["The lines on the chart are a buy. Move the stop over the price, or take the lines off, to sell.", "خط‌های روی چارت خریدن. برای فروش، حد ضرر رو ببر بالای قیمت، یا خط‌ها رو بردار."],
  ["This trade is the smallest size, so it has no half to close.", "این معامله کوچک‌ترین حجمه، پس نصفی برای بستن نداره."],
  ["A challenge is open. Close it first, then change the account’s settings.", "یه چالش بازه. اول ببندش، بعد تنظیمات حساب رو عوض کن."],
  ["A trade is open. Close it first, then change the leverage.", "یه معامله بازه. اول ببندش، بعد اهرم رو عوض کن."],
  ["Risking {pct} on this stop needs less than the smallest size. The smallest, {lots} lots, risks {money} ({real}). Raise the risk, or bring the stop closer.", "ریسک {pct} با این حد ضرر از کوچک‌ترین حجم هم کمتره. کوچک‌ترین حجم، {lots} لات، {money} ({real}) ریسک داره. ریسک رو بالا ببر، یا حد ضرر رو نزدیک‌تر کن."],
  ["<b>{n}</b> lots needs <b>{needs}</b> margin and you have <b>{free}</b>. The stop is too close for this risk.", "<b>{n}</b> لات <b>{needs}</b> مارجین می‌خواد و تو <b>{free}</b> داری. حد ضرر برای این ریسک خیلی نزدیکه."],
  ["<b>{n}</b> lots needs <b>{needs}</b> margin and you have <b>{free}</b>. Ask for a smaller size.", "<b>{n}</b> لات <b>{needs}</b> مارجین می‌خواد و تو <b>{free}</b> داری. حجم کوچک‌تری بخواه."],
  ["Volume <b>{n}</b> lots", "حجم <b>{n}</b> لات"],
  ["<b>{n}</b> lots · risking <b>{money}</b> (<b>{pct}</b>)", "<b>{n}</b> لات · ریسک <b>{money}</b> (<b>{pct}</b>)"],
  ["<b>{n}</b> lots · risking <b>{money}</b> (<b>{pct}</b>) · the stop is <b>{dist}</b> away on the price", "<b>{n}</b> لات · ریسک <b>{money}</b> (<b>{pct}</b>) · حد ضرر <b>{dist}</b> از قیمت فاصله داره"],
  ["{sym} cannot be traded until its money can be turned into the account’s. That needs the {pair} price for this day, which is not here. Download {pair}, then trade.", "تا پول {sym} به پول حساب تبدیل نشه نمی‌شه معامله‌ش کرد. برای این کار قیمت {pair} این روز لازمه که اینجا نیست. {pair} رو دانلود کن، بعد معامله کن."],
  ["{sym} cannot be traded until its money can be turned into the account’s. The rate for this day is not known yet: step the replay once, or download the pair that converts it.", "تا پول {sym} به پول حساب تبدیل نشه نمی‌شه معامله‌ش کرد. نرخ این روز هنوز معلوم نیست: ری‌پلی رو یه قدم جلو ببر، یا جفتی که تبدیلش می‌کنه رو دانلود کن."],
  ["{sym} cannot be traded until its money can be turned into the account’s. That needs the {pair} price for this day, and this site does not have it.", "تا پول {sym} به پول حساب تبدیل نشه نمی‌شه معامله‌ش کرد. برای این کار قیمت {pair} این روز لازمه و این سایت اون رو نداره."],
  ["{sym} cannot be traded until its money can be turned into the account’s. The rate for this day is not known yet: step the replay once.", "تا پول {sym} به پول حساب تبدیل نشه نمی‌شه معامله‌ش کرد. نرخ این روز هنوز معلوم نیست: ری‌پلی رو یه قدم جلو ببر."],
  ["A target sits on the other side of the entry from the stop.", "حد سود باید اون طرف ورود نسبت به حد ضرر باشه."],
  ["Type a stop distance in the ticket first; there is no candle behind the clock to size one from.", "اول فاصلهٔ حد ضرر رو توی برگه بنویس؛ پشت ساعت کندلی نیست که ازش اندازه بگیریم."],
  ["Cross", "کراس"],
  ["Isolated", "ایزوله"],
  ["Leverage", "اهرم"],
  ["Buy / Long", "خرید / لانگ"],
  ["Sell / Short", "فروش / شورت"],
  ["Last", "آخرین"],
  ["Amount", "مقدار"],
  ["Stop loss and take profit", "حد ضرر و حد سود"],
  ["Return", "بازده"],
  ["What this order makes", "این سفارش چی می‌سازه"],
  ["Last price", "آخرین قیمت"],
  ["You hold", "داری"],
  ["you hold", "داری"],
  ["free", "آزاد"],
  ["not downloaded", "دانلود نشده"],
  ["Set a size", "یه حجم بذار"],
  ["Total cost", "هزینهٔ کل"],
  ["Fee", "کارمزد"],
  ["{coin} you get", "{coin} که می‌گیری"],
  ["Left after it", "باقی‌مونده بعدش"],
  ["Position value", "ارزش پوزیشن"],
  ["Liquidation price", "قیمت لیکوئید"],
  ["below", "پایین‌تر"],
  ["above", "بالاتر"],
  ["the whole account, not this trade", "کل حساب، نه فقط این معامله"],
  ["Entry fee", "کارمزد ورود"],
  ["Funding every 8 hours", "فاندینگ هر ۸ ساعت"],
  ["Long {size}", "لانگ {size}"],
  ["Short {size}", "شورت {size}"],
  ["Buy {size}", "خرید {size}"],
  ["Sell {size}", "فروش {size}"],
  ["{key} does it too", "{key} هم همین کار رو می‌کنه"],
  ["It waits until the price reaches it", "صبر می‌کنه تا قیمت بهش برسه"],
  // The clock chip, its card and the first prompt.
  ["Which clock the chart is read in", "چارت با کدوم ساعت خونده می‌شه"],
  ["Coin candles are cut in world time (UTC); only the times are read in this clock.", "کندل‌های رمزارز با ساعت جهانی (UTC) بریده می‌شن؛ فقط زمان‌ها با این ساعت خونده می‌شن."],
  ["This chart is in world time ({utc})", "این چارت با ساعت جهانیه ({utc})"],
  ["Most brokers are 2 hours ahead (3 in summer). To compare with your MetaTrader, set the chart to your broker's clock.", "بیشتر بروکرها ۲ ساعت جلوترن (تابستون ۳ ساعت). برای مقایسه با متاتریدرت، چارت رو روی ساعت بروکرت بذار."],
  ["The chart now", "چارت الان"],
  ["Set the chart to broker time", "چارت رو روی ساعت بروکر بذار"],
  ["Keep {utc}", "همون {utc} بمونه"],
  ["You can change it later from this clock at the top of the chart.", "بعداً هم می‌تونی از همین ساعت بالای چارت عوضش کنی."],
  ["Other time zones, in chart settings", "منطقه‌های زمانی دیگه، توی تنظیمات چارت"],
  ["The candles in that clock did not arrive, so the chart stays on {was}.", "کندل‌ها با اون ساعت نرسیدن، برای همین چارت روی {was} می‌مونه."],
  // The timeframe chip, the folded top bar and the windows' sub-titles.
  ["your own", "مال خودت"],
  ["Remove {tf}", "برداشتن {tf}"],
  ["A timeframe of your own", "یه تایم‌فریم مال خودت"],
  ["Any number of minutes or hours: 3 minutes, 2 hours. It goes on the list above, beside the others.", "هر چند دقیقه یا ساعت: ۳ دقیقه، ۲ ساعت. کنار بقیه توی فهرست بالا می‌ره."],
  ["Add it and show it", "اضافه‌ش کن و نشونش بده"],
  ["Minutes go from 1 to 1439; a day is D1.", "دقیقه از ۱ تا ۱۴۳۹؛ یه روز می‌شه D1."],
  ["Hours go from 1 to 23; a day is D1.", "ساعت از ۱ تا ۲۳؛ یه روز می‌شه D1."],
  ["There is room for {n} of your own. Take one off the list first.", "فقط {n} تا مال خودت جا داره. اول یکی رو از فهرست بردار."],
  ["Those candles did not arrive, so the chart is still on {was}.", "اون کندل‌ها نرسیدن، برای همین چارت هنوز روی {was} هست."],
  ["Chart type", "نوع چارت"],
  ["Zoom out", "کوچک‌نمایی"],
  ["Zoom in", "بزرگ‌نمایی"],
  ["Auto scroll", "جابه‌جایی خودکار"],
  ["Chart shift", "فاصله از لبه‌ی چارت"],
  ["More chart controls", "کنترل‌های بیشتر چارت"],
  ["Timeframe", "تایم‌فریم"],
  ["The account you practise against: the money, the leverage and the costs.", "حسابی که باهاش تمرین می‌کنی: پول، اهرم و هزینه‌ها."],
  ["Customise the look of your chart and the behaviour of the candles.", "ظاهر چارت و رفتار کندل‌ها رو به سلیقه‌ی خودت تنظیم کن."],
  ["Every trade you have taken, in the order you took them.", "همه‌ی معامله‌هایی که گرفتی، به همون ترتیبی که گرفتی."],
  ["What the record means: the statistics, the luck, and the exits you did not take.", "معنی کارنامه: آمار، شانس، و خروج‌هایی که نگرفتی."],
  ["What is drawn over the price, and what each one is set to.", "چیزهایی که روی قیمت کشیده می‌شن، و تنظیم هر کدوم."],
  ["Runs you have saved, and what each one takes up.", "اجراهایی که نگه داشتی، و جایی که هر کدوم می‌گیره."],
  ["Write a rule, run it over the history, and try to disprove it.", "یه قانون بنویس، روی تاریخچه اجراش کن، و سعی کن ردش کنی."],
  ["Every market this can practise on, and what history each one has", "همه‌ی بازارهایی که می‌شه روشون تمرین کرد، و تاریخچه‌ای که هر کدوم داره"],
  ["How it is drawn on the chart", "روی چارت چطور کشیده می‌شه"],
  ["Move the replay to a moment, without trading the way there.", "بازپخش رو به یه لحظه ببر، بدون معامله توی راه."],
  ["Paste a TradingView script and it is turned into one of ours.", "یه اسکریپت TradingView بچسبون تا به یکی از مال ما تبدیل بشه."],
  ["Seal the stretch you just traded and hand it to somebody else.", "تکه‌ای که همین الان معامله کردی رو مهر و موم کن و به یکی دیگه بده."],
  ["Somebody sent you a code. This is where it goes.", "یکی برات یه کد فرستاده. جاش اینجاست."],
  ["What the chart was, who won, and by how much.", "چارت چی بود، کی برد، و با چه فاصله‌ای."],
  ["Everything you have made and everything you have played.", "همه‌ی چیزهایی که ساختی و همه‌ی چیزهایی که بازی کردی."],
  // The chart's trade menu.
  ["above the market", "بالای بازار"],
  ["below the market", "پایین بازار"],
  ["{money} on {lots}", "{money} روی {lots}"],
  ["Your {side} {lots}", "{side} تو، {lots}"],
  ["no stop, no target", "بدون حد ضرر، بدون هدف"],
  ["Close it", "ببندش"],
  ["Stop to entry", "حد ضرر روی نقطه‌ی ورود"],
  ["Reverse", "برعکس کن"],
  ["Modify", "ویرایش"],
  ["The order here", "سفارش اینجا"],
  ["waiting for the price", "منتظر قیمت"],
  ["Move here", "بیارش اینجا"],
  ["Cancel this order", "لغو این سفارش"],
  ["Nothing of yours at this price", "توی این قیمت چیزی نداری"],
  ["Target", "هدف"],
  ["At this price", "توی این قیمت"],
  ["At the market now", "الان به قیمت بازار"],
  ["Order", "سفارش"],
  ["{n} open", "{n} باز"],
  ["Close winners", "بستن سودده‌ها"],
  ["Close losers", "بستن ضررده‌ها"],
  ["Cancel {n} waiting orders", "لغو {n} سفارش در انتظار"],
  ["Set a size for the order", "برای سفارش یه حجم بذار"],
  ["Order placed: {type} {lots} at {price}", "سفارش ثبت شد: {type} {lots} در {price}"],
  ["buy", "خرید"],
  ["sell", "فروش"],
  // Indicators on the chart, the indicator window, the legend and the setup dialog.
  ["This instrument has no volume over this stretch", "این نماد توی این بازه حجم نداره"],
  ["On the chart", "روی چارت"],
  ["All indicators", "همهٔ اندیکاتورها"],
  ["Everything else", "بقیه"],
  ["My own indicators", "اندیکاتورهای خودم"],
  ["TradingView script", "اسکریپت TradingView"],
  ["Search indicators", "جستجوی اندیکاتورها"],
  ["Nothing here by that name", "چیزی با این اسم اینجا نیست"],
  ["Star an indicator to keep it here", "به یه اندیکاتور ستاره بده تا اینجا بمونه"],
  ["None added yet", "هنوز چیزی اضافه نشده"],
  ["Nothing here yet", "هنوز چیزی اینجا نیست"],
  ["yours", "مال خودت"],
  ["redraws", "دوباره کشیده می‌شه"],
  [
    "The last leg moves as new candles arrive, so what it shows today is not what it showed yesterday.",
    "با اومدن کندل‌های جدید، آخرین تیکه‌اش جابه‌جا می‌شه؛ پس چیزی که امروز نشون می‌ده همونی نیست که دیروز نشون می‌داد.",
  ],
  ["Add to the chart", "اضافه به چارت"],
  ["no volume", "بدون حجم"],
  ["This instrument has no volume over this stretch, so this one has nothing to draw.", "این نماد توی این بازه حجم نداره، پس این یکی چیزی برای کشیدن نداره."],
  ["Stop drawing it", "دیگه نکشش"],
  ["Draw it again", "دوباره بکشش"],
  ["Settings", "تنظیمات"],
  ["Remove from the chart", "حذف از چارت"],
  ["Remove all", "حذف همه"],
  ["Nothing on the chart yet", "هنوز چیزی روی چارت نیست"],
  ["Pick a shelf on the left and add one.", "از سمت چپ یه قفسه انتخاب کن و یکی اضافه کن."],
  ["Read the folder again", "پوشه رو دوباره بخون"],
  [
    "This file name cannot be read. Rename it with English letters, digits, spaces, dots, dashes or underscores only.",
    "اسم این فایل خونده نمی‌شه. فقط با حروف انگلیسی، رقم، فاصله، نقطه، خط تیره یا زیرخط اسمش رو عوض کن.",
  ],
  ["no INDICATORS export", "خروجی INDICATORS نداره"],
  ["it did not finish loading within 10 seconds", "توی ۱۰ ثانیه بارگذاریش تموم نشد"],
  ["Inputs", "ورودی‌ها"],
  ["Style", "ظاهر"],
  ["This one has nothing to set", "این یکی چیزی برای تنظیم نداره"],
  ["Thickness", "ضخامت"],
  ["Line style", "نوع خط"],
  ["Solid", "پیوسته"],
  ["Dashed", "خط‌چین"],
  ["Dotted", "نقطه‌چین"],
  ["Marks", "علامت‌ها"],
  ["Band", "باند"],
  ["Telling two lines apart", "تشخیص دو خط از هم"],
  [
    "A line style separates lines that share a colour, and it survives a screenshot in a way a colour does not.",
    "نوع خط، خط‌های هم‌رنگ رو از هم جدا می‌کنه و توی اسکرین‌شات هم می‌مونه، جوری که رنگ نمی‌مونه.",
  ],
  [
    "Open an open-source script on TradingView, copy its code, and paste it here. It is translated on this computer, nothing is sent anywhere. Scripts that draw objects or read something this simulator cannot give them are refused rather than half-translated.",
    "یه اسکریپت متن‌باز رو توی TradingView باز کن، کدش رو کپی کن و اینجا بچسبون. ترجمه روی همین کامپیوتر انجام می‌شه و چیزی جایی فرستاده نمی‌شه. اسکریپت‌هایی که شیء می‌کشن یا چیزی می‌خونن که این شبیه‌ساز نمی‌تونه بهشون بده، به‌جای نصفه ترجمه شدن رد می‌شن.",
  ],
  ["Convert it", "تبدیلش کن"],
  ["Nothing pasted", "چیزی چسبونده نشده"],
  ["This script cannot be translated", "این اسکریپت ترجمه نمی‌شه"],
  ["Replace it with this one, or keep both side by side?", "با این یکی جایگزینش کنی، یا هر دو رو کنار هم نگه داری؟"],
  ["Replace it", "جایگزینش کن"],
  ["Keep both", "هر دو رو نگه دار"],
  ["settings", "تنظیم"],
  ["Check it against a chart you know.", "با یه چارتی که می‌شناسی مقایسه‌اش کن."],
  ['"{name}" could not be drawn: {why}', "«{name}» کشیده نشد: {why}"],
  ["line {n}", "خط {n}"],
  ['There is already one called "{title}"', "یکی به اسم «{title}» از قبل هست"],
  ["It was saved, but it does not load: {why}", "ذخیره شد، ولی بارگذاری نمی‌شه: {why}"],
  [
    "Saved: {title}. It is a strategy that draws nothing, so nothing is added to the chart. Run it in the Lab.",
    "ذخیره شد: {title}. این یه استراتژیه که چیزی نمی‌کشه، پس چیزی به چارت اضافه نمی‌شه. توی آزمایشگاه اجراش کن.",
  ],
  ["Added, but it could not be drawn on this chart: {why}", "اضافه شد، ولی روی این چارت کشیده نشد: {why}"],
  ["Added: {title}", "اضافه شد: {title}"],
  ["Ignored (they only change how it looks): {what}.", "نادیده گرفته شد (فقط ظاهر رو عوض می‌کنن): {what}."],
  ["One of your own loaded", "یکی از مال خودت بارگذاری شد"],
  ["{n} of your own loaded", "{n} تا از مال خودت بارگذاری شد"],
  ["None of your own loaded", "هیچ‌کدوم از مال خودت بارگذاری نشد"],
  ["{n} file could not be read", "{n} فایل خونده نشد"],
  ["{n} files could not be read", "{n} فایل خونده نشد"],
  ['"{kind}" has no build function', "«{kind}» تابع build نداره"],
  // Updates: the check, the update sheet, the back end's sentences, the stopped card.
  ["Could not ask the update server just now, so this is what it said last time.", "الان نتونستیم از سرور به‌روزرسانی بپرسیم؛ این چیزیه که دفعهٔ قبل گفته بود."],
  ["Could not ask the update server just now. Try again in a few minutes.", "الان نتونستیم از سرور به‌روزرسانی بپرسیم. چند دقیقهٔ دیگه دوباره امتحان کن."],
  ["the server in Iran", "سرور داخل ایران"],
  ["the server abroad", "سرور خارج"],
  ["a server", "یه سرور"],
  ["not there", "نبود"],
  ["did not answer", "جواب نداد"],
  ["the secure connection did not verify", "اتصال امن تأیید نشد"],
  ["the secure connection failed", "اتصال امن برقرار نشد"],
  ["no mirror is set", "هیچ سروری تنظیم نشده"],
  ["refused", "رد کرد"],
  ["it did not work", "نشد"],
  ["did not answer in time", "به‌موقع جواب نداد"],
  ["{v} is out", "{v} اومده"],
  ["{v} is out, early", "{v} اومده، زودتر از همه"],
  ["Latest", "آخرین نسخه"],
  ["Could not ask", "نتونستیم بپرسیم"],
  ["Asking…", "داریم می‌پرسیم…"],
  ["This version", "این نسخه"],
  ["Check for updates", "گشتن دنبال به‌روزرسانی"],
  ["You have", "نسخهٔ تو"],
  ["The newest is", "جدیدترین"],
  ["{done} of {total} MB", "{done} از {total} مگابایت"],
  ["{done} MB", "{done} مگابایت"],
  ["The button brings it down, checks it against the published release, and starts it.", "این دکمه دانلودش می‌کنه، با نسخهٔ منتشرشده مقایسه‌ش می‌کنه و اجراش می‌کنه."],
  ["Download and install", "دانلود و نصب"],
  ["Not now", "الان نه"],
  ["Your history, sessions and drawings are not touched by an update: they are not kept in the application folder.", "به‌روزرسانی به تاریخچه، جلسه‌ها و ترسیم‌هات دست نمی‌زنه: اونا توی پوشهٔ برنامه نگه داشته نمی‌شن."],
  ["Downloaded and checked. Press the button to install it.", "دانلود و بررسی شد. دکمه رو بزن تا نصب بشه."],
  ["Starting…", "داره شروع می‌شه…"],
  ["The installer would not start.", "برنامهٔ نصب اجرا نشد."],
  ["A download is still running. Let it finish, then press this again.", "یه دانلود هنوز در جریانه. بذار تموم بشه، بعد دوباره اینو بزن."],
  ["The installer is open. This window closes when it takes over.", "برنامهٔ نصب باز شد. وقتی کار رو به دست بگیره این پنجره بسته می‌شه."],
  ["Nothing has been changed. You can press it again.", "هیچ چیزی عوض نشده. می‌تونی دوباره بزنیش."],
  ["The new version is downloaded and checked. Press Update when you want it installed.", "نسخهٔ جدید دانلود و بررسی شد. هر وقت خواستی نصب بشه، «به‌روزرسانی» رو بزن."],
  ["Checked against the published release. Starting the installer…", "با نسخهٔ منتشرشده مقایسه شد. داریم برنامهٔ نصب رو اجرا می‌کنیم…"],
  ["The update server could not be reached just now. Try again in a few minutes.", "الان به سرور به‌روزرسانی نرسیدیم. چند دقیقهٔ دیگه دوباره امتحان کن."],
  ["This release has no installer to fetch just now. Try again later.", "این نسخه فعلاً برنامهٔ نصبی برای دانلود نداره. بعداً دوباره امتحان کن."],
  ["nothing newer than this copy is offered just now", "فعلاً چیزی جدیدتر از این نسخه ارائه نشده"],
  ["The file that arrived is not the size of the published release, so it was not started.", "فایلی که رسید هم‌اندازهٔ نسخهٔ منتشرشده نیست، برای همین اجرا نشد."],
  ["The file that arrived is not the one that was published, so it was not started.", "فایلی که رسید همونی نیست که منتشر شده بود، برای همین اجرا نشد."],
  ["there is nothing checked to run", "چیز بررسی‌شده‌ای برای اجرا نیست"],
  ["Please connect once", "لطفاً یه بار وصل شو"],
  ["This version has been withdrawn", "این نسخه کنار گذاشته شده"],
  ["This copy has not been able to reach us for a while, so it cannot tell whether it is still the right one to be using.", "این نسخه یه مدتیه نتونسته به ما برسه، برای همین نمی‌دونه هنوز نسخهٔ درستیه برای استفاده یا نه."],
  ["A problem was found in this version, so it has been stopped rather than left running. Sorry about that.", "توی این نسخه یه مشکل پیدا شد، برای همین به‌جای اینکه روشن بمونه متوقف شده. ببخشید."],
  ["Connect to the internet and open the application again. That is all it needs.", "به اینترنت وصل شو و برنامه رو دوباره باز کن. همین کافیه."],
  ["Download the newest version and install it over this one.", "جدیدترین نسخه رو دانلود کن و روی همین نصبش کن."],
  ["Nothing has been lost, and nothing needs reinstalling.", "هیچ چیزی از دست نرفته و لازم نیست چیزی دوباره نصب بشه."],
  ["Your history, sessions and drawings are untouched; the new version picks them up where they are.", "تاریخچه، جلسه‌ها و ترسیم‌هات دست‌نخورده‌ان؛ نسخهٔ جدید از همون‌جا برشون می‌داره."],
  ["Install the newest version", "نصب جدیدترین نسخه"],
  // Backtests, robustness tests and the comparison with a rule's trades.
  ["not enough bars to walk forward in that many windows", "برای این تعداد پنجره کندل کافی نیست که آزمون رو به جلو بره"],
  ["Expectancy per trade", "امید ریاضی هر معامله"],
  ["Sharpe", "شارپ"],
  ["Recovery factor", "ضریب بازیابی"],
  ["Asia", "آسیا"],
  ["Overlap", "هم‌پوشانی"],
  ["Late", "دیروقت"],
  ["quiet", "آرام"],
  ["normal", "معمولی"],
  ["volatile", "پرنوسان"],
  ["above trend", "بالای روند"],
  ["below trend", "زیر روند"],
  ["long", "خرید"],
  ["short", "فروش"],
  ["Sun", "یکشنبه"],
  ["Mon", "دوشنبه"],
  ["Tue", "سه‌شنبه"],
  ["Wed", "چهارشنبه"],
  ["Thu", "پنجشنبه"],
  ["Fri", "جمعه"],
  ["Sat", "شنبه"],
  ["Too few trades to say who traded better. The counts below are still facts; the totals are not yet evidence of anything.", "معامله‌ها برای اینکه بگیم کی بهتر معامله کرده کمه. شمارش‌های پایین هنوز واقعیتن؛ ولی جمع‌ها هنوز مدرک چیزی نیستن."],
  // Saved runs and the sessions window.
  ["Another window of Tolmar is keeping its session on this computer, so this window's is not kept. Save it as a run to keep it.", "یه پنجرهٔ دیگهٔ تولمار داره جلسه‌ش رو روی این کامپیوتر نگه می‌داره، برای همین جلسهٔ این پنجره نگه داشته نمی‌شه. برای نگه داشتنش، به‌عنوان یه اجرا ذخیره‌ش کن."],
  ["This session could not be kept on this computer: the browser's storage is full. Save it as a run to keep it.", "این جلسه روی این کامپیوتر نگه داشته نشد: حافظهٔ مرورگر پره. برای نگه داشتنش، به‌عنوان یه اجرا ذخیره‌ش کن."],
  ["Saved run", "اجرای ذخیره‌شده"],
  ["{n} trade", "{n} معامله"],
  ["{n} trades", "{n} معامله"],
  ["{n} drawing", "{n} ترسیم"],
  ["{n} drawings", "{n} ترسیم"],
  ["{n} indicator", "{n} اندیکاتور"],
  ["{n} indicators", "{n} اندیکاتور"],
  ["{head} and {last}", "{head} و {last}"],
  ["It keeps {sym} {frame} where the replay is standing, {when}, with {what}.", "{sym} {frame} رو همون‌جایی که بازپخش ایستاده، {when}، با {what} نگه می‌داره."],
  ["It keeps where the replay is standing on {sym} {frame}, {when}, and the account you are trading with. Nothing has been done on it yet.", "جایی که بازپخش روی {sym} {frame} ایستاده، {when}، و حسابی که باهاش معامله می‌کنی رو نگه می‌داره. هنوز هیچ کاری روش انجام نشده."],
  ["Open an instrument first.", "اول یه نماد باز کن."],
  ["Could not read the saved runs.", "اجراهای ذخیره‌شده خونده نشدن."],
  ["Nothing saved yet. Trade a stretch, then save it here and it stays.", "هنوز چیزی ذخیره نشده. یه تیکه رو معامله کن، بعد اینجا ذخیره‌ش کن تا بمونه."],
  ["Give the run a name.", "یه اسم به این اجرا بده."],
  ["That name is too long. Keep it under {n} letters.", "این اسم خیلی بلنده. کمتر از {n} حرف نگهش دار."],
  ["That name is too long. Keep it under 80 letters.", "این اسم خیلی بلنده. کمتر از ۸۰ حرف نگهش دار."],
  ["Replace this run?", "این اجرا جایگزین بشه؟"],
  ["A run is already kept under this name. Saving replaces it, with every trade in it:", "یه اجرا از قبل با این اسم نگه داشته شده. ذخیره کردن، اون رو با همهٔ معامله‌هاش جایگزین می‌کنه:"],
  ["Keep the old one", "قبلی بمونه"],
  ["Nothing was saved. Give this run another name.", "چیزی ذخیره نشد. یه اسم دیگه به این اجرا بده."],
  ["Saved as {name}.", "با اسم {name} ذخیره شد."],
  ["A challenge is open. Close it first, then open the run.", "یه چالش بازه. اول ببندش، بعد اجرا رو باز کن."],
  ["Open this run?", "این اجرا باز بشه؟"],
  ["This account has 1 trade or order that is not in any saved run. It goes when this run opens.", "این حساب ۱ معامله یا سفارش داره که توی هیچ اجرای ذخیره‌شده‌ای نیست. با باز شدن این اجرا از بین می‌ره."],
  ["This account has {n} trades and orders that are not in any saved run. They go when this run opens.", "این حساب {n} معامله و سفارش داره که توی هیچ اجرای ذخیره‌شده‌ای نیستن. با باز شدن این اجرا از بین می‌رن."],
  ["Stay here", "همین‌جا بمون"],
  ["That run cannot be opened: its instrument has no history here.", "این اجرا باز نمی‌شه: نمادش اینجا تاریخچه نداره."],
  ["Opened {name}.", "{name} باز شد."],
  ["Delete this run", "حذف این اجرا"],
  ["This run goes, with every trade and note in it, and does not come back:", "این اجرا با همهٔ معامله‌ها و یادداشت‌هاش حذف می‌شه و برنمی‌گرده:"],
  ["Delete it", "حذفش کن"],
  ["Keep the run", "اجرا بمونه"],
  ["{n} KB", "{n} کیلوبایت"],
  ["{n} saved run could not be read", "{n} اجرای ذخیره‌شده خونده نشد"],
  ["{n} saved runs could not be read", "{n} اجرای ذخیره‌شده خونده نشدن"],
  ["That run's file is not UTF-8 text.", "فایل این اجرا متن UTF-8 نیست."],
  ["This system keeps that name for itself. Give the run another name.", "این سیستم این اسم رو برای خودش نگه می‌داره. یه اسم دیگه به اجرا بده."],
  ["That run could not be saved just now because its file was busy. Try again in a moment.", "این اجرا الان ذخیره نشد چون فایلش در حال استفاده بود. یه لحظهٔ دیگه دوباره امتحان کن."],
  ["Your saved sessions are full. Remove some old ones to keep new ones.", "جای جلسه‌های ذخیره‌شده‌ت پر شده. چندتا از قدیمی‌ها رو حذف کن تا جدیدها نگه داشته بشن."],
  ["a session needs a name", "یه جلسه به اسم نیاز داره"],
  ["Call this run", "اسم این اجرا"],
  ["Save this run", "این اجرا رو ذخیره کن"],
  ["Keep a run to trade the same stretch again another way, or to set a rule against your own trading on the same bars in the strategy lab.", "یه اجرا رو نگه دار تا همون تیکه رو یه جور دیگه دوباره معامله کنی، یا توی آزمایشگاه استراتژی یه قاعده رو روی همون کندل‌ها با معامله‌های خودت مقایسه کنی."],

  // Challenges: the comparison rows and the maker's conditions.
  ["Worst drawdown", "بدترین افت سرمایه"],
  ["Per trade", "هر معامله"],
  ["Best trade", "بهترین معامله"],
  ["Worst trade", "بدترین معامله"],
  ["Largest position (lots)", "بزرگ‌ترین پوزیشن (لات)"],
  ["Most trades allowed", "بیشترین تعداد معامله‌ی مجاز"],
  ["Ends at a drawdown of", "با این افت سرمایه تموم می‌شه"],
  ["Ends at a profit of", "با این سود تموم می‌شه"],
  ["Max size", "بیشترین حجم"],
  ["Most trades", "بیشترین معامله"],
  ["Ends at loss", "پایان با ضرر"],
  ["Ends at profit", "پایان با سود"],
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
