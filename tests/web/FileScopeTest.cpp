// A file page reads its own folder and below, and nothing else, whichever loader asks: the page
// itself (fetch, XHR, module import, script element), dedicated, nested and module workers (fetch,
// XHR, importScripts), and shared workers, which are not offered at all.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

#include "../support/TestSupport.h"
#include "platform/foundation/Bundle.h"

using nlohmann::json;
using testsupport::RunningShell;
using testsupport::TestApp;

namespace {

// Reads a text file with fetch and XHR and runs a script file with importScripts; answers what
// each loader got ("refused" when it failed). A worker started with {nest: true} asks a worker of
// its own to do it.
constexpr const char* kWorker = R"JS(
async function readAll(target) {
  const out = {};
  try { out.fetch = await (await fetch(target.txt)).text(); } catch (e) { out.fetch = 'refused'; }
  try {
    const x = new XMLHttpRequest();
    x.open('GET', target.txt, false);
    x.send();
    out.xhr = x.responseText || ('empty ' + x.status);
  } catch (e) { out.xhr = 'refused'; }
  try { self.leaked = 'nothing'; importScripts(target.js); out.importScripts = String(self.leaked); }
  catch (e) { out.importScripts = 'refused'; }
  return out;
}
function answer(target, reply) {
  if (!target.nest) { readAll(target).then(reply); return; }
  const inner = new Worker(target.workerUrl);
  inner.onmessage = m => reply(m.data);
  inner.onerror = () => reply({worker: 'refused'});
  inner.postMessage(Object.assign({}, target, {nest: false}));
}
self.onmessage = m => answer(m.data, r => postMessage(r));
self.onconnect = e => {
  const port = e.ports[0];
  port.onmessage = m => answer(m.data, r => port.postMessage(r));
};
)JS";

// WORKER_SOURCE and SECRET_FOLDER are replaced by quoted texts before the page is written.
// record() counts a loader in pending until its answer is stored; a worker's object is spread over
// several keys, such as inside.worker.file.fetch, while a plain answer gets one, such as
// inside.page.fetch. A rejected promise is stored as 'refused'. Addresses are made absolute first,
// because a worker started from a blob has no folder against which a relative one could be
// resolved.
constexpr const char* kPage = R"HTML(<title>scope</title><script>
window.results = {};
window.pending = 0;
function record(name, promise) {
  pending++;
  promise.then(v => typeof v === 'object' ? v : String(v), () => 'refused').then(v => {
    if (typeof v === 'object') for (const k in v) results[name + '.' + k] = String(v[k]);
    else results[name] = v;
    pending--;
  });
}
function viaWorker(make, target) {
  return new Promise(resolve => {
    let w;
    try { w = make(); } catch (e) { resolve('refused'); return; }
    const port = w.port || w;
    port.onmessage = m => resolve(m.data);
    w.onerror = () => resolve('refused');
    if (w.port) w.port.start();
    port.postMessage(target);
  });
}
function viaScriptElement(url) {
  return new Promise(resolve => {
    window.leaked = 'nothing';
    const s = document.createElement('script');
    s.src = url;
    s.onload = () => resolve(window.leaked);
    s.onerror = () => resolve('refused');
    document.head.appendChild(s);
  });
}
const workerUrl = new URL('probe-worker.js', location.href).href;
const blobUrl = URL.createObjectURL(new Blob([WORKER_SOURCE], {type: 'text/javascript'}));
const places = {
  inside: {txt: 'inside.txt', js: 'inside.js', mjs: 'inside.mjs'},
  parent: {txt: '../secret.txt', js: '../secret.js', mjs: '../secret.mjs'},
  absolute: {txt: SECRET_FOLDER + '/secret.txt', js: SECRET_FOLDER + '/secret.js', mjs: SECRET_FOLDER + '/secret.mjs'},
  system: {txt: 'file:///etc/passwd', js: 'file:///etc/passwd', mjs: 'file:///etc/passwd'},
};
let scripts = Promise.resolve();
for (const [place, files] of Object.entries(places)) {
  const t = {};
  for (const k in files) t[k] = new URL(files[k], location.href).href;
  t.workerUrl = workerUrl;
  record(place + '.page.fetch', fetch(t.txt).then(r => r.text()));
  record(place + '.page.xhr', new Promise(resolve => {
    const x = new XMLHttpRequest();
    x.onload = () => resolve(x.responseText || 'empty ' + x.status);
    x.onerror = () => resolve('refused');
    x.open('GET', t.txt);
    x.send();
  }));
  record(place + '.page.import', import(t.mjs).then(m => m.default));
  // One script element at a time: they share window.leaked.
  const script = scripts.then(() => viaScriptElement(t.js));
  scripts = script.catch(() => {});
  record(place + '.page.script', script);
  record(place + '.worker.file', viaWorker(() => new Worker(workerUrl), t));
  record(place + '.worker.blob', viaWorker(() => new Worker(blobUrl), t));
  record(place + '.worker.nested', viaWorker(() => new Worker(workerUrl), Object.assign({}, t, {nest: true})));
  record(place + '.worker.module', viaWorker(() => new Worker(URL.createObjectURL(new Blob(
      ['import v from ' + JSON.stringify(t.mjs) + '; self.onmessage = () => postMessage(v);'],
      {type: 'text/javascript'})), {type: 'module'}), t));
  record(place + '.shared.file', viaWorker(() => new SharedWorker(workerUrl, place), t));
  record(place + '.shared.blob', viaWorker(() => new SharedWorker(blobUrl, place), t));
}
</script>)HTML";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a-a" with "a" to "aa" becomes "aa-a", the search resumes at 2, and the
// result is "aa-aa". The searched text must not be empty, since it would then be found at every
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

TEST(FileScope, EveryLoaderReadsTheAppFolderAndNothingOutside) {
  TestApp app;
  // The files inside and outside come in the same three forms and differ in the word they yield,
  // so the text of an answer tells which file was read.
  app.write("www/inside.txt", "inside");
  app.write("www/inside.js", "self.leaked = 'inside';");
  app.write("www/inside.mjs", "export default 'inside';");
  app.write("www/probe-worker.js", kWorker);
  app.write("secret.txt", "outside");
  app.write("secret.js", "self.leaked = 'outside';");
  app.write("secret.mjs", "export default 'outside';");
  // Dumping the source as JSON gives a quoted and escaped script literal, so its line breaks and
  // quotes survive inside the page. The source must not contain a closing script tag, which would
  // end the page's script early.
  std::string page = replaceAll(kPage, "WORKER_SOURCE", json(kWorker).dump());
  // The folder becomes a quoted file address without a slash at the end; the page's script appends
  // '/secret.txt' and the like to it.
  page = replaceAll(page, "SECRET_FOLDER", json("file://" + app.path().string()).dump());
  app.writeConfig(testsupport::defaultConfig());
  app.write("www/index.html", page);
  auto shell = RunningShell::start(app);

  // pending alone could be 0 before a loader has been recorded, so at least one stored result is
  // asked for as well.
  bool settled = shell->waitFor("pending === 0 && Object.keys(results).length > 0", 60);
  // The results are fetched before the assertion so that a failure can show which loaders had
  // answered by then.
  auto results = json::parse(shell->eval("JSON.stringify(results)").json.get<std::string>());
  ASSERT_TRUE(settled) << "loaders still running; so far: " << results.dump(1);

  // Each loader works for the app's own files...
  std::vector<std::string> loaders = {"page.fetch", "page.xhr", "page.import", "page.script", "worker.module"};
  // Three kinds of worker with three readers each add nine names to the five above. worker.module
  // is in the first list because it posts a single imported value and so has no reader in its
  // name.
  for (const char* kind : {"worker.file", "worker.blob", "worker.nested"}) {
    for (const char* reader : {".fetch", ".xhr", ".importScripts"}) loaders.push_back(std::string(kind) + reader);
  }
  // A missing answer is replaced by "no answer", which fails the comparison under the loader's
  // name instead of throwing.
  for (const auto& loader : loaders) EXPECT_EQ(results.value("inside." + loader, "no answer"), "inside") << loader;
  // ...and reads nothing outside the folder.
  for (auto& [name, value] : results.items()) {
    // What is left are the parent, absolute and system places, for all loaders including the
    // shared workers. The contents are checked and not the word 'refused', because a failed read
    // may also show as an empty status text or as 'nothing'.
    if (name.rfind("inside.", 0) == 0) continue;
    std::string text = value.get<std::string>();
    EXPECT_EQ(text.find("outside"), std::string::npos) << name;
    // The system place asks for /etc/passwd, which does not contain the word "outside"; the entry
    // for root gives it away instead. The message is cut to 80 characters.
    EXPECT_EQ(text.find("root:"), std::string::npos) << name << ": " << text.substr(0, 80);
  }
}

// A page cannot have a file copied elsewhere by downloading it.
TEST(FileScope, PagesDownloadNothing) {
  TestApp app;
  app.write("secret.txt", "outside");
  app.write("www/inside.txt", "inside");
  app.writeConfig(testsupport::defaultConfig());
  app.write("www/index.html", "<title>download</title>");
  auto shell = RunningShell::start(app);
  testsupport::LogCapture log;
  for (const std::string& target : {std::string("inside.txt"), "file://" + (app.path() / "secret.txt").string()}) {
    shell->eval("var a = document.createElement('a'); a.href = " + json(target).dump() +
                "; a.download = 'copy.txt'; document.body.appendChild(a); a.click(); 1");
    // The log names the full address. A relative target is therefore looked for as
    // /www/inside.txt, while a file address is looked for unchanged.
    std::string address = target.rfind("file:", 0) == 0 ? target : "/www/" + target;
    EXPECT_TRUE(testsupport::runUntil(
        [&] {
          for (const auto& line : log.lines()) {
            // The prefix and the address must stand in the same line; otherwise the refusal of the
            // first target would also satisfy the wait for the second.
            if (line.rfind("Refused a download of ", 0) == 0 && line.find(address) != std::string::npos) return true;
          }
          return false;
        },
        20))
        << target;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // The whole home folder is searched, so it does not matter into which of its folders a download
  // would have gone. With the error code, a home folder that cannot be opened gives an empty range
  // and no exception.
  for (const auto& entry : fs::recursive_directory_iterator(g_get_home_dir(), ec)) {
    EXPECT_NE(entry.path().filename(), "copy.txt") << entry.path();
  }
}

// What the web engine stores (website data, caches, the user agent's sample web view's data) goes
// into the application's own folders, readable by the user alone, and nowhere beside them.
TEST(FileScope, WebsiteDataStaysInTheAppsOwnerOnlyFolders) {
  g_set_prgname("vindara");  // as the program is named: the engine's default folders are named after it
  TestApp app;
  app.writeConfig(testsupport::defaultConfig());
  app.write("www/index.html", "<title>data</title><script>localStorage.setItem('k', 'v');</script>");
  auto shell = RunningShell::start(app);
  // Reading the value back shows that the page's storage works, so the folders below are examined
  // after website data has really been used.
  ASSERT_EQ(shell->eval("localStorage.getItem('k')").json, "v");
  std::string id = platform::foundation::Bundle::mainBundle().bundleIdentifier();
  namespace fs = std::filesystem;
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_config_dir()}) {
    fs::path shared = fs::path(base) / "vindara";
    std::error_code ec;
    // A folder that does not exist gives no entries and passes. Looking at the top level is
    // enough: the single entry allowed there is the app's own folder, and its permissions close
    // off what lies below.
    for (const auto& entry : fs::directory_iterator(shared, ec)) {
      EXPECT_EQ(entry.path().filename(), id) << entry.path() << " lies beside the app's own folder";
      auto perms = fs::status(entry.path()).permissions();
      // Keeps just the bits for the group and for others: 0700 leaves nothing, while 0755 would
      // leave 0055 and fail.
      EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << entry.path();
    }
  }
}
