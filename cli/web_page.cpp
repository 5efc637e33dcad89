/*
 * Holds a whole web page, markup, style and script, as one constant and hands out a view of it. In
 * the browser, submit picks the dropped files if there are any, otherwise the chosen ones, and
 * calls convert once per file or once for the whole list when merging. convert posts the form to
 * jobs, then asks for the address in the Location header every 400 ms while the answer is 202. The
 * first other successful answer is taken as the PDF and becomes a download link; a failure becomes
 * an error line in the results list.
 */
#include "web_page.h"

namespace vantrel {

namespace {

// The PAGE delimiter is needed because the script itself contains a parenthesis followed by a
// quote, which would end a plain raw string. In fields(), the listed control ids are also the form
// field names, so renaming an id changes what is posted. For structure the chosen value is the
// field name: picking "tagged" sends tagged=true. Empty values are not sent, and the password is
// the one text left untrimmed. A Location of "/jobs/7" is fetched as "jobs/7", relative to the
// page, so the page also works under a path prefix. File names go in through textContent and so
// show as plain text, not markup.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vantrel: Word documents to PDF</title>
<style>
  body { font: 16px/1.5 system-ui, sans-serif; margin: 0 auto; max-width: 44rem; padding: 1rem; color: #1a1a1a; }
  h1 { font-size: 1.5rem; }
  fieldset { border: 1px solid #999; border-radius: 6px; margin: 0 0 1rem; padding: .75rem 1rem; }
  label { display: block; margin: .5rem 0 .2rem; font-weight: 600; }
  label.inline { display: inline; }
  input[type=text], input[type=password], select { width: 100%; box-sizing: border-box; padding: .4rem; font: inherit; }
  #drop { border: 2px dashed #666; border-radius: 6px; padding: 1.25rem; text-align: center; }
  #drop.over { background: #eef4ff; }
  button { font: inherit; padding: .5rem 1.25rem; margin-top: .5rem; }
  :focus-visible { outline: 3px solid #1558d6; outline-offset: 2px; }
  ul { padding-left: 1.25rem; }
  .error { color: #a00; }
  .done a { font-weight: 600; }
</style>
</head>
<body>
<main>
<h1>Word documents to PDF</h1>
<form id="form">
  <fieldset>
    <legend>Documents</legend>
    <div id="drop">
      <label for="files">Choose .doc or .docx files, or drop them here</label>
      <input id="files" name="files" type="file" multiple accept=".doc,.docx,.rtf,.odt">
    </div>
  </fieldset>
  <fieldset>
    <legend>Options</legend>
    <label for="pages">Pages (such as 1,3,5-12; empty for all)</label>
    <input id="pages" type="text" autocomplete="off">
    <label for="paper">Paper</label>
    <select id="paper">
      <option value="">As the document has it</option>
      <option value="a4">A4</option><option value="letter">Letter</option><option value="legal">Legal</option>
      <option value="a3">A3</option><option value="a5">A5</option>
    </select>
    <label for="title">Title</label>
    <input id="title" type="text">
    <label for="header">Header line</label>
    <input id="header" type="text">
    <label for="footer">Footer line (~page NO~ is the page number)</label>
    <input id="footer" type="text">
    <label for="watermark">Watermark</label>
    <input id="watermark" type="text">
    <label for="pdfa">Archival PDF</label>
    <select id="pdfa">
      <option value="">No</option><option value="1b">PDF/A-1b</option><option value="2b">PDF/A-2b</option>
      <option value="3b">PDF/A-3b</option>
    </select>
    <label for="structure">Structure for screen readers</label>
    <select id="structure">
      <option value="">None</option><option value="tagged">Tagged PDF</option>
      <option value="pdfua">PDF/UA-1 (accessible PDF)</option>
    </select>
    <label for="changes">Tracked changes</label>
    <select id="changes">
      <option value="">As the document shows them</option><option value="final">Accepted (final)</option>
      <option value="original">Rejected (original)</option>
    </select>
    <label for="comments">Comments</label>
    <select id="comments">
      <option value="">As notes</option><option value="margin">In the margin</option><option value="none">Left out</option>
    </select>
    <p><input id="merge" type="checkbox"> <label for="merge" class="inline">One PDF of all the documents, in the order chosen</label></p>
    <label for="password">Password of a protected document</label>
    <input id="password" type="password" autocomplete="off">
    <label for="key">API key (when the service asks for one)</label>
    <input id="key" type="password" autocomplete="off">
  </fieldset>
  <button id="convert" type="submit">Convert</button>
</form>
<h2>Conversions</h2>
<ul id="results" aria-live="polite"></ul>
</main>
<script>
"use strict";
const form = document.getElementById("form");
const files = document.getElementById("files");
const drop = document.getElementById("drop");
const results = document.getElementById("results");
let dropped = null;

drop.addEventListener("dragover", e => { e.preventDefault(); drop.classList.add("over"); });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", e => {
  e.preventDefault();
  drop.classList.remove("over");
  dropped = e.dataTransfer.files;
  say(null, dropped.length + " document(s) dropped; press Convert");
});
files.addEventListener("change", () => { dropped = null; });

function say(item, text, kind) {
  const line = item || document.createElement("li");
  line.textContent = text;
  line.className = kind || "";
  if (!item) results.appendChild(line);
  return line;
}

function fields(chosen) {
  const data = new FormData();
  for (const file of chosen) data.append("file", file, file.name);
  if (chosen.length > 1) data.append("merge", "true");
  for (const name of ["pages", "paper", "title", "header", "footer", "watermark", "pdfa", "changes", "comments"]) {
    const value = document.getElementById(name).value.trim();
    if (value) data.append(name, value);
  }
  const structure = document.getElementById("structure").value;
  if (structure) data.append(structure, "true");
  const password = document.getElementById("password").value;
  if (password) data.append("document-password", password);
  return data;
}

async function errorText(answer) {
  try { const json = await answer.json(); return json.error || answer.statusText; }
  catch (e) { return answer.status + " " + answer.statusText; }
}

function headers() {
  const key = document.getElementById("key").value.trim();
  return key ? { "Authorization": "Bearer " + key } : {};
}

// One document, or several merged (file is then their list, shown as "merged.pdf").
async function convert(chosen) {
  const file = chosen.length === 1 ? chosen[0] : { name: "merged.pdf (" + chosen.length + " documents)" };
  const item = say(null, file.name + ": sending");
  try {
    const started = await fetch("jobs", { method: "POST", body: fields(chosen), headers: headers() });
    if (started.status !== 202) { say(item, file.name + ": " + await errorText(started), "error"); return; }
    const where = started.headers.get("Location");
    for (;;) {
      const answer = await fetch(where.replace(/^\//, ""), { headers: headers() });
      if (answer.status === 202) {
        const state = await answer.json();
        say(item, file.name + ": " + (state.progress || state.status));
        await new Promise(r => setTimeout(r, 400));
        continue;
      }
      if (!answer.ok) { say(item, file.name + ": " + await errorText(answer), "error"); return; }
      const pdf = await answer.blob();
      const name = chosen.length === 1 ? file.name.replace(/\.[^.]*$/, "") + ".pdf" : "merged.pdf";
      item.textContent = "";
      item.className = "done";
      const link = document.createElement("a");
      link.href = URL.createObjectURL(pdf);
      link.download = name;
      link.textContent = "Download " + name;
      item.appendChild(link);
      return;
    }
  } catch (e) {
    say(item, file.name + ": the service cannot be reached (" + e.message + ")", "error");
  }
}

form.addEventListener("submit", e => {
  e.preventDefault();
  const chosen = dropped || files.files;
  if (!chosen || chosen.length === 0) { say(null, "Choose a document first", "error"); files.focus(); return; }
  if (document.getElementById("merge").checked && chosen.length > 1) convert(Array.from(chosen));
  else for (const file of chosen) convert([file]);
});
</script>
</body>
</html>
)PAGE";

}  // namespace

// The view points at the constant above, which lives as long as the program, so callers may keep
// it and nothing is copied or freed. Its length comes from the literal at compile time and
// includes the line break after the closing html tag. The text is the same on each call: nothing
// is filled in per request, so whatever varies has to be fetched by the script or typed into the
// form.
std::string_view WebPage() { return kPage; }

}  // namespace vantrel
