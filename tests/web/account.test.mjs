// A refusal as a sentence for the person: the shop's three shapes with a
// part of their own, the "NNN {json}" answers of the page clients, and what
// reads as the program's words rather than a sentence.
import { test } from "node:test";
import assert from "node:assert/strict";
import { serverPhrase, serverSaid, saidOrElse, splitNameAndKey, PLAIN_AT_MOST } from "../../web/account/account.js";
import { inPersian } from "./lang-fixture.mjs";

const refusal = (message) => Object.assign(new Error(message), { answered: true });
const FALLBACK = "Signing out has to reach us, so it needs a connection. You are still signed in, and your runs, drawings and history are untouched.";

test("the shop's shapes in Persian, with the figures in Persian digits; in English as they came", () => {
  const rows = [
    ["Too many attempts. Try again in 3 minute(s).", "تلاش‌ها خیلی زیاد شد. ۳ دقیقه‌ی دیگه دوباره امتحان کن."],
    ["Too many attempts. Try again in 12 minute(s).", "تلاش‌ها خیلی زیاد شد. ۱۲ دقیقه‌ی دیگه دوباره امتحان کن."],
    ["Google refused the sign-in (access_denied).", "گوگل ورود رو نپذیرفت (access_denied)."],
    ["There is no account called 'bob'.", "حسابی به اسم «bob» وجود نداره."],
    ["There is no account called bob.", "حسابی به اسم «bob» وجود نداره."],
    // Not the shape: a full stop inside the name, a bracket inside the code.
    ["There is no account called 'b.o'.", "There is no account called 'b.o'."],
    ["Google refused the sign-in (a)b).", "Google refused the sign-in (a)b)."],
    // A whole sentence with its own row.
    ["That sign-in took too long. Sign in again.", "اون ورود خیلی طول کشید. دوباره وارد شو."],
  ];
  for (const [english, persian] of rows) {
    assert.equal(serverPhrase(refusal(english)), english, `English: ${english}`);
    assert.equal(inPersian(() => serverPhrase(refusal(english))), persian, `Persian: ${english}`);
  }
});

test("answers of the shape 'NNN {json}' give their error, else their problem; anything else stays as it is", () => {
  const rows = [
    ['400 {"error":"That password is not right."}', "That password is not right."],
    [' 503 {"problem":"The account server did not recognise this session."} ', "The account server did not recognise this session."],
    ['400 {"error":"Too many attempts. Try again in 3 minute(s)."}', "Too many attempts. Try again in 3 minute(s)."],
    ["400 {not json}", "400 {not json}"],
    ['400 {"other":1}', '400 {"other":1}'],
    ["plain words", "plain words"],
    ["", ""],
  ];
  for (const [raw, said] of rows) assert.equal(serverPhrase(refusal(raw)), said, raw);
  assert.equal(serverPhrase("just a text"), "just a text", "a text with no message is taken as it is");
  assert.equal(serverPhrase(null), "");
  assert.equal(
    inPersian(() => serverPhrase(refusal('429 {"error":"Too many attempts. Try again in 5 minute(s)."}'))),
    "تلاش‌ها خیلی زیاد شد. ۵ دقیقه‌ی دیگه دوباره امتحان کن.",
  );
});

test("serverSaid escapes what came from outside", () => {
  assert.equal(serverSaid(refusal('<img src=x onerror="go()">')), "&lt;img src=x onerror=&quot;go()&quot;&gt;");
});

test("saidOrElse shows a plain sentence and falls back for the program's words, or for English the table lacks", () => {
  const plain = "That password is not right.";
  assert.equal(saidOrElse(refusal(plain), FALLBACK), plain);
  const technical = [
    "",
    "x".repeat(PLAIN_AT_MOST + 1),
    "a <b> tag",
    "braces { here",
    "TypeError: x is undefined",
    "Traceback (most recent call last)",
    "the server said HTTP 502",
    "500 Internal Server Error",
    "ValueError happened",
  ];
  for (const said of technical) assert.equal(saidOrElse(refusal(said), FALLBACK), FALLBACK, JSON.stringify(said));
  assert.equal(saidOrElse(refusal("y".repeat(PLAIN_AT_MOST)), FALLBACK), "y".repeat(PLAIN_AT_MOST), "160 characters are still a sentence");

  // In Persian an untranslated English sentence is replaced; a translated one is kept.
  inPersian(() => {
    assert.equal(serverPhrase(refusal("Nobody translated this sentence.")), "Nobody translated this sentence.");
    assert.equal(saidOrElse(refusal("Nobody translated this sentence."), FALLBACK), serverPhrase(FALLBACK));
    assert.equal(saidOrElse(refusal("Too many attempts. Try again in 3 minute(s)."), FALLBACK), "تلاش‌ها خیلی زیاد شد. ۳ دقیقه‌ی دیگه دوباره امتحان کن.");
  });
});

test("a user name and a key pasted together split at their one slash", () => {
  const rows = [
    ["dave / ABCD-EFGH-2345", { name: "dave", key: "ABCD-EFGH-2345" }],
    ["dave/ABCD", { name: "dave", key: "ABCD" }],
    ["a/b/c", null],
    [" / ABCD", null],
    ["dave / ", null],
    ["ABCD-EFGH-2345", null],
  ];
  for (const [typed, want] of rows) assert.deepEqual(splitNameAndKey(typed), want, typed);
});
