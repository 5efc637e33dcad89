// The service's web page as a person uses it, in Debian's chromium (headless): every field
// labelled, a document chosen and converted into a PDF that can be downloaded, a file that is
// no document answered in words. Prints "ok" and exits 0 when all holds.
//   node web_page_test.mjs URL DOCUMENT NOT_A_DOCUMENT [SCREENSHOT.png]
import puppeteer from "puppeteer-core";

const [url, documentPath, notADocument, screenshot] = process.argv.slice(2);
const fail = message => { console.error("FAIL: " + message); process.exitCode = 1; };

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: "new",
  args: ["--no-sandbox", "--disable-dev-shm-usage"],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 1200 });
  await page.goto(url, { waitUntil: "load" });
  // Every field has its label, and the convert button is reached from the keyboard.
  const unlabelled = await page.$$eval("input, select", fields =>
    fields.filter(f => !document.querySelector(`label[for="${f.id}"]`)).map(f => f.id || f.name));
  if (unlabelled.length) fail("fields without a label: " + unlabelled.join(", "));
  if (!(await page.$eval("#convert", b => b.tabIndex >= 0))) fail("the convert button is not reached by Tab");

  // A document converted: its download link carries a PDF.
  await page.type("#title", "From the browser");
  await (await page.$("#files")).uploadFile(documentPath);
  await page.click("#convert");
  await page.waitForSelector("li.done a", { timeout: 120000 });
  const head = await page.$eval("li.done a", async link => {
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    return String.fromCharCode(...bytes.slice(0, 5)) + " " + link.download + " " + bytes.length;
  });
  if (!head.startsWith("%PDF- ")) fail("the download is no PDF: " + head);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });

  // Two documents merged: one download, merged.pdf.
  await page.evaluate(() => { document.getElementById("results").innerHTML = ""; });
  await page.click("#merge");
  await (await page.$("#files")).uploadFile(documentPath, documentPath);
  await page.click("#convert");
  await page.waitForSelector("li.done a", { timeout: 120000 });
  const merged = await page.$$eval("li.done a", async links => Promise.all(links.map(async link => {
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    return String.fromCharCode(...bytes.slice(0, 5)) + " " + link.download;
  })));
  if (merged.length !== 1 || merged[0] !== "%PDF- merged.pdf") fail("the merge gave: " + JSON.stringify(merged));
  await page.click("#merge");

  // A file that is no document: the error in words.
  await page.evaluate(() => { document.getElementById("results").innerHTML = ""; });
  await (await page.$("#files")).uploadFile(notADocument);
  await page.click("#convert");
  await page.waitForSelector("li.error", { timeout: 60000 });
  const said = await page.$eval("li.error", li => li.textContent);
  if (!/not a Word document/.test(said)) fail("the error says: " + said);
} finally {
  await browser.close();
}
if (!process.exitCode) console.log("ok");
