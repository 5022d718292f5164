// The playground in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core, on the page that web/dist/ holds, served by Python's
// http.server as scripts/web.sh serves it. What the page gives is checked
// against the built commands (build/mml2yex, build/yexdump, build/yexplay)
// on the same bytes. Each scenario runs on a page of its own and reports on
// its own, so that one that fails or throws hides nothing of the others;
// every check waits for the page's state, never for a time. Prints the time
// from a keystroke to the messages and the roll on the example and on a
// score of 64 KiB, the size of the page and its WebAssembly, the time from
// Play to sound, how soon Stop silences a song of the shortest notes, and
// what a share link that inflates to 200 MB and a WAV file of an hour cost.
//   node test/e2e.mjs        (from web/, after scripts/web.sh --build and the native build)
//   SCENARIOS=share node test/e2e.mjs   the scenarios whose names match alone
import puppeteer from 'puppeteer-core';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  createReadStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateRawSync, gzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '..');
const root = resolve(web, '..');
const dist = join(web, 'dist');
const build = resolve(process.env.BUILD_DIR || join(root, 'build'));
const corpus = resolve(process.env.MML2YEX_CORPUS_DIR || join(root, '..', 'shared', 'corpus'));
const out = join(web, 'test-output');
const RATE = 44100;
const MAX_PAGE_BYTES = 1.5e6; // gzip-compressed, page and WebAssembly
// A scenario that takes longer is stopped and failed, and the next one runs.
const SCENARIO_LIMIT_MS = 180000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function onPath(names) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return null;
}

// --- the commands on the same bytes -----------------------------------------------

const work = mkdtempSync(join(tmpdir(), 'playground-'));

function run(cmd, args) {
  return spawnSync(cmd, args, { cwd: work, encoding: 'latin1' });
}

// What mml2yex --lint says about `bytes`: the YEX bytes (or null), every
// diagnostic as "line:column severity: message", and the first error.
function compiled(bytes) {
  writeFileSync(join(work, 'score.mml'), bytes);
  rmSync(join(work, 'score.yex'), { force: true });
  const r = run(join(build, 'mml2yex'), ['--lint', 'score']);
  const said = [...r.stderr.matchAll(/^score\.mml:(?:(\d+):)?(?:(\d+):)? (error|warning): (.*)$/gm)];
  const m = said.find((d) => d[3] === 'error');
  return {
    status: r.status,
    yex: existsSync(join(work, 'score.yex')) ? readFileSync(join(work, 'score.yex')) : null,
    diagnostics: said.map((d) => `${d[1] || 0}:${d[2] || 0} ${d[3]}: ${d[4]}`),
    error: m ? { line: Number(m[1]), column: Number(m[2]), message: m[4] } : null,
  };
}

// The page's diagnostics in the same form; its text is the command's, in UTF-8.
const pageSaid = (result) =>
  result.diagnostics.map((d) => `${d.line}:${d.column} ${d.severity}: ${d.message}${d.kind ? ` [${d.kind}]` : ''}`);
const asUtf8 = (latin1) => Buffer.from(latin1, 'latin1').toString('utf8');

function yexplay(bytes, args, file) {
  writeFileSync(join(work, 'score.mml'), bytes);
  const r = run(join(build, 'yexplay'), [...args, '-o', file, 'score.mml']);
  if (r.status !== 0) throw new Error(`yexplay failed: ${r.stderr}`);
  return readFileSync(join(work, file));
}

function summaryRows(bytes) {
  compiled(bytes);
  const r = run(join(build, 'yexdump'), ['--summary', 'score.yex']);
  return r.stdout
    .split('\n')
    .filter((l) => /^[A-J] /.test(l))
    .map((l) => l.trim().split(/\s+/).slice(0, 5).join(' '));
}

// yexdump's roll of `bytes` in lanes, as the page draws it.
function rollOf(bytes) {
  compiled(bytes);
  const r = spawnSync(join(build, 'yexdump'), ['--svg', '--lanes', 'score.yex'], { cwd: work, encoding: 'utf8', maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(`yexdump --svg failed: ${r.stderr}`);
  return r.stdout;
}

// A score of 64 KiB, as a musician types a long song in the playground.
function longScore() {
  const file = join(work, 'long-song.mml');
  const r = run(join(build, 'bench_gen'), ['playground', '64K', '1', file]);
  if (r.status !== 0) throw new Error(`bench_gen playground failed: ${r.stderr}`);
  return readFileSync(file);
}

// The SHA-256 of a file, read a piece at a time.
function fileHash(file) {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(file)
      .on('data', (d) => hash.update(d))
      .on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });
}

// The frames in a WAV file's data chunk.
function wavFrames(wav) {
  for (let at = 12; at + 8 <= wav.length; ) {
    const size = wav.readUInt32LE(at + 4);
    if (wav.toString('latin1', at, at + 4) === 'data') return size / 4;
    at += 8 + size + (size & 1);
  }
  return -1;
}

// --- the songs ------------------------------------------------------------------------

const example = readFileSync(join(root, 'examples', 'song.mml'));

function songs() {
  const list = [
    ['examples/song.mml', example],
    ['fuzz/seeds/commands.mml', readFileSync(join(root, 'fuzz', 'seeds', 'commands.mml'))],
  ];
  const generate = (seed) => {
    const file = join(work, `generated-${seed}.mml`);
    const r = run(join(build, 'bench_gen'), ['song', '3K', String(seed), file]);
    return r.status === 0 ? readFileSync(file) : null;
  };
  const g = generate(7);
  if (g) list.push(['a generated song (bench_gen song 3K 7)', g]);
  // A real score: its '#' header lines blanked, as the corpus notes say,
  // derived here and kept nowhere. It is Shift-JIS: the page keeps its bytes.
  const v3 = join(corpus, 'nsdlib_original_v3.mml');
  if (existsSync(v3)) {
    const lines = readFileSync(v3).toString('latin1').split('\n');
    const blanked = lines.map((l, i) => (i >= 2 && l.startsWith('#') ? '' : l)).join('\n');
    list.push(['the corpus score nsdlib_original_v3.mml, # lines blanked', Buffer.from(blanked, 'latin1')]);
  } else {
    const g2 = generate(8);
    if (g2) list.push(['a generated song (bench_gen song 3K 8)', g2]);
  }
  while (list.length < 4) list.push([`the example again`, list[0][1]]);
  return list;
}

// --- the browser ----------------------------------------------------------------------

async function serve(directory) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', directory], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const port = await new Promise((resolvePort, reject) => {
    let text = '';
    server.stdout.on('data', (d) => {
      text += d;
      const m = /port (\d+)/.exec(text);
      if (m) resolvePort(Number(m[1]));
    });
    server.on('exit', () => reject(new Error('http.server ended')));
  });
  return { server, base: `http://127.0.0.1:${port}/` };
}

async function launch() {
  const chromium = process.env.CHROMIUM || onPath(['chromium', 'chromium-browser']);
  if (!chromium) throw new Error('no chromium on PATH (Debian: apt-get install chromium)');
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const userDataDir = mkdtempSync(join(tmpdir(), 'playground-chromium-'));
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir });
  return { browser, userDataDir };
}

// The memory of the whole browser, every process of it, in bytes.
function browserMemory(browser) {
  const rows = spawnSync('ps', ['-e', '-o', 'pid=,ppid=,rss='], { encoding: 'utf8' })
    .stdout.trim()
    .split('\n')
    .map((l) => l.trim().split(/\s+/).map(Number));
  const ours = new Set([browser.process().pid]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const [pid, ppid] of rows) {
      if (ours.has(ppid) && !ours.has(pid)) {
        ours.add(pid);
        grown = true;
      }
    }
  }
  return rows.reduce((sum, [pid, , rss]) => sum + (ours.has(pid) ? rss * 1024 : 0), 0);
}

// The browser's memory at its highest while `work` runs, over what it was before.
async function memoryGrowth(browser, work) {
  const before = browserMemory(browser);
  let peak = before;
  const sampler = setInterval(() => {
    peak = Math.max(peak, browserMemory(browser));
  }, 100);
  try {
    const result = await work();
    return { result, growth: Math.max(peak, browserMemory(browser)) - before };
  } finally {
    clearInterval(sampler);
  }
}

// What the page knows, in the test's hands.
const state = (page) => page.evaluate(() => {
  const p = window.playground;
  return p ? { edits: p.edits, shown: p.shown, summarized: p.summarized, drawn: p.drawn, plays: p.plays } : null;
});

// Waits for the compile of the newest edit after edit `after`, and for the
// summary and the roll of its song; gives the compile's result with the
// summary's fields.
async function waitShown(page, after, timeout = 30000) {
  await page.waitForFunction(
    (n) => {
      const p = window.playground;
      return p && p.edits > n && p.shown === p.edits && (!p.result.ok || (p.summarized === p.edits && p.drawn === p.edits));
    },
    { timeout },
    after,
  );
  return page.evaluate(() => ({ ...window.playground.result, ...(window.playground.result.ok ? window.playground.summary : {}) }));
}

// Waits for the compile of the newest edit after edit `after` alone.
const waitCompiled = (page, after) =>
  page.waitForFunction((n) => window.playground.edits > n && window.playground.shown === window.playground.edits, { timeout: 30000 }, after);

const edits = (page) => page.evaluate(() => window.playground?.edits ?? 0);
const editorText = (page) => page.evaluate(() => window.playground.editor.state.doc.toString());

// Opens `bytes` as a score file, as a musician would.
async function openScore(page, bytes, name = 'song.mml') {
  const file = join(work, name);
  writeFileSync(file, bytes);
  const before = await edits(page);
  await (await page.$('#file')).uploadFile(file);
  return waitShown(page, before);
}

// Clicks `button` and waits for the playback that it starts to be heard:
// the page's count of playbacks past `before`, and its first frames played.
async function playAndHear(page, button) {
  const { plays } = await state(page);
  await page.click(button);
  await page.waitForFunction(
    (n) => window.playground.plays > n && window.playground.startLatency !== null,
    { timeout: 30000 },
    plays,
  );
  return page.evaluate(() => ({ plays: window.playground.plays, startFrame: window.playground.startFrame }));
}

const putCursor = (page, line) =>
  page.evaluate((n) => {
    const view = window.playground.editor;
    const at = n ? view.state.doc.line(n).from : view.state.doc.length;
    view.dispatch({ selection: { anchor: at } });
    view.focus();
  }, line);

// Where the page's roll and yexdump's SVG `svg` draw otherwise: each shape and
// label of both, where the browser lays it out, with its colours and its
// tooltip as the page gives it when it is pointed at; the notes, which the
// page moves along in runs, to within a tenth of a pixel. Gives at most a
// few of the differences, and how many shapes were compared.
function rollDiffers(page, svg) {
  return page.evaluate((svg) => {
    // yexdump's picture, laid out in the page unseen.
    const theirs = document.createElement('div');
    theirs.style.cssText = 'position:absolute;left:0;top:0;visibility:hidden';
    const parsed = new DOMParser().parseFromString(svg, 'image/svg+xml');
    if (parsed.querySelector('parsererror')) return { compared: 0, differ: ["yexdump's SVG is no XML"], count: 1 };
    const picture = document.importNode(parsed.documentElement, true);
    // Apart from the page's style sheet, as the roll is.
    theirs.attachShadow({ mode: 'open' }).append(picture);
    document.body.append(theirs);
    const ours = document.querySelector('#roll').shadowRoot.querySelector('.picture');
    const shapes = (root, point) => {
      const origin = root.getBoundingClientRect();
      const found = new Map();
      for (const e of root.querySelectorAll('rect, text, line, path')) {
        if (e.id === 'cursor') continue;
        if (point) e.dispatchEvent(new PointerEvent('pointerover', { bubbles: true, composed: true }));
        const style = getComputedStyle(e);
        const key = [
          e.tagName,
          // The page's title is its own, of the same look.
          e.getAttribute('class')?.replace(/^title$/, '') ?? '',
          style.fill,
          style.stroke,
          style.strokeWidth,
          style.strokeDasharray,
          style.fontSize,
          style.fontWeight,
          e.tagName === 'text' ? e.textContent : '',
          e.querySelector(':scope > title')?.textContent ?? '',
        ].join('|');
        const b = e.getBoundingClientRect();
        if (!found.has(key)) found.set(key, []);
        found.get(key).push([b.left - origin.left, b.top - origin.top, b.width, b.height]);
      }
      return found;
    };
    const a = shapes(ours, true);
    const b = shapes(picture, false);
    theirs.remove();
    const differ = [];
    const order = (list) => list.sort((x, y) => Math.round(x[1]) - Math.round(y[1]) || x[0] - y[0]);
    let compared = 0;
    for (const key of new Set([...a.keys(), ...b.keys()])) {
      const mine = order(a.get(key) ?? []);
      const yours = order(b.get(key) ?? []);
      compared += yours.length;
      if (mine.length !== yours.length) {
        differ.push(`${mine.length} on the page, ${yours.length} in yexdump's: ${key}`);
        continue;
      }
      mine.forEach((m, i) => {
        if (m.some((v, k) => Math.abs(v - yours[i][k]) > 0.15)) {
          differ.push(`at ${m.map((v) => v.toFixed(1))} on the page, ${yours[i].map((v) => v.toFixed(1))} in yexdump's: ${key}`);
        }
      });
    }
    return { compared, differ: differ.slice(0, 5), count: differ.length };
  }, svg);
}

// Checks that the roll on `page` is yexdump's of `bytes`.
async function checkRoll(page, check, bytes, what) {
  const { compared, differ, count } = await rollDiffers(page, rollOf(bytes));
  check(compared > 0 && count === 0, `${what}: the roll draws yexdump's ${compared} shapes${count ? `, but ${count} differ: ${differ.join('; ')}` : ''}`);
}

// Clicks `button` and gives the file that the browser downloads, once it is whole.
async function downloadedFile(ctx, page, button, name) {
  const dir = mkdtempSync(join(work, 'download-'));
  await ctx.cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await page.click(button);
  const file = join(dir, name);
  // The download is the browser's, outside the page: its file is looked for.
  for (let i = 0; i < 2400; i++) {
    if (existsSync(file) && !readdirSync(dir).some((f) => f.endsWith('.crdownload'))) return file;
    await sleep(50);
  }
  throw new Error(`${name} was not downloaded`);
}

const downloaded = async (ctx, page, button, name) => readFileSync(await downloadedFile(ctx, page, button, name));

// --- the scenarios ------------------------------------------------------------------

const scenarios = [];
const scenario = (name, run) => scenarios.push({ name, run });
const figures = {}; // measured on the way, printed at the end

scenario('the page opens with the example, which compiles, and its roll is yexdump\'s', async (ctx, check) => {
  const page = await ctx.open();
  check((await editorText(page)) === example.toString('utf8'), 'the page starts with examples/song.mml');
  check(page.opened.ok, 'the example compiles');
  await checkRoll(page, check, example, 'the example');
});

const typed = 'Typed\n200\nA o4 l4 cdef\nA @x c\n';

scenario('a typed error is the compiler\'s, at its line and column', async (ctx, check) => {
  const page = await ctx.open();
  await page.click('.cm-content');
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  const before = await edits(page);
  await page.keyboard.type(typed);
  const result = await waitShown(page, before);
  check((await editorText(page)) === typed, 'the editor holds what was typed');
  const cli = compiled(Buffer.from(typed));
  const error = result.diagnostics.find((d) => d.severity === 'error');
  check(cli.error && error, 'both the command and the page stop on the typed score');
  if (!cli.error || !error) return;
  check(
    error.line === cli.error.line && error.column === cli.error.column && error.message === cli.error.message,
    `the error at ${error.line}:${error.column} "${error.message}" is mml2yex's ${cli.error.line}:${cli.error.column} "${cli.error.message}"`,
  );
  const underline = await page.evaluate(() => {
    const range = document.querySelector('.cm-lintRange-error');
    const line = range?.closest('.cm-line');
    return {
      marker: !!document.querySelector('.cm-lint-marker-error'),
      line: line ? [...line.parentNode.children].indexOf(line) + 1 : 0,
      text: range?.textContent,
      listed: document.querySelector('#messages li.error')?.textContent || '',
    };
  });
  check(underline.marker, 'the gutter marks the error');
  check(
    underline.line === cli.error.line && underline.text === 'A @x c'[cli.error.column - 1],
    `the underline is at the error's line and column (line ${underline.line}, "${underline.text}")`,
  );
  check(underline.listed.startsWith(`${cli.error.line}:${cli.error.column} error: ${cli.error.message}`), `the messages list the error: ${underline.listed}`);
});

scenario('the error fixed: the roll and the summary appear', async (ctx, check) => {
  const page = await ctx.open();
  await openScore(page, Buffer.from(typed));
  const before = await edits(page);
  await page.evaluate(() => {
    const view = window.playground.editor;
    const line = view.state.doc.line(4);
    view.dispatch({ selection: { anchor: line.from + 2, head: line.from + 4 } });
    view.focus();
  });
  await page.keyboard.type('@2');
  const result = await waitShown(page, before);
  const fixed = 'Typed\n200\nA o4 l4 cdef\nA @2 c\n';
  check((await editorText(page)) === fixed && result.ok, 'the fixed score compiles');
  const shown = await page.evaluate(() => ({
    notes: document.querySelector('#roll').shadowRoot.querySelectorAll('svg rect.note').length,
    rows: [...document.querySelectorAll('#summary-rows tr')].map((tr) =>
      [...tr.children].slice(0, 5).map((td) => td.textContent).join(' '),
    ),
    stale: document.body.classList.contains('stale'),
  }));
  check(shown.notes === 5 && !shown.stale, `the roll shows the 5 notes (${shown.notes})`);
  check(JSON.stringify(shown.rows) === JSON.stringify(summaryRows(Buffer.from(fixed))), "the summary is yexdump --summary's");
});

scenario('the roll as played: loops expanded, as yexdump --svg --played draws it', async (ctx, check) => {
  const page = await ctx.open();
  const looping = Buffer.from('Loops\n200\nA o4 l4 [c d]3 e\nB c1 L d2\n');
  await openScore(page, looping);
  const roll = () =>
    page.evaluate(() => {
      const svg = document.querySelector('#roll').shadowRoot;
      return { notes: svg.querySelectorAll('rect.note').length, played: !!svg.querySelector('g.loop-points') };
    });
  compiled(looping);
  const picture = (args) => (run(join(build, 'yexdump'), [...args, 'score.yex']).stdout.match(/<rect class="note"/g) || []).length;
  const written = await roll();
  check(written.notes === picture(['--svg', '--lanes']) && !written.played, `as written, a note a record (${written.notes})`);
  await page.click('#played');
  await page.waitForFunction(() => !!document.querySelector('#roll').shadowRoot.querySelector('g.loop-points'), { timeout: 30000 });
  const played = await roll();
  const cli = picture(['--svg', '--lanes', '--played']);
  check(played.notes === cli && cli === 10, `as played, the notes of yexdump --svg --lanes --played (${played.notes}, ${cli})`);
  await page.click('#played');
  await page.waitForFunction(() => !document.querySelector('#roll').shadowRoot.querySelector('g.loop-points'), { timeout: 30000 });
  check((await roll()).notes === written.notes, 'and as written again');
  // One record played again and again is a note each time round: the one
  // lit, and the cursor on it, go along the loop.
  await page.click('#played');
  await openScore(page, Buffer.from('Again\n200\nA o4 l8 [c]48\n'));
  await page.waitForFunction(() => document.querySelector('#roll').shadowRoot.querySelectorAll('rect.note').length === 48, { timeout: 30000 });
  await playAndHear(page, '#play');
  await page.waitForFunction(() => window.playground.heardFrame > 1.2 * 44100, { timeout: 30000 });
  const lit = await page.evaluate(() => {
    const svg = document.querySelector('#roll').shadowRoot;
    const left = (e) => e.getBoundingClientRect().left;
    const notes = [...svg.querySelectorAll('rect.note')].sort((a, b) => left(a) - left(b));
    const on = svg.querySelector('rect.note.on');
    const box = on?.getBoundingClientRect();
    const cursor = svg.querySelector('#cursor').getBoundingClientRect();
    const x = (cursor.left + cursor.right) / 2;
    return { index: notes.indexOf(on), onIt: !!box && x >= box.left - 2 && x <= box.right + 2 };
  });
  await page.click('#stop');
  check(lit.index >= 3 && lit.onIt, `as played, 1.2 s into [c]48 the note lit is the ${lit.index + 1}th drawn, and the cursor ${lit.onIt ? 'is' : 'is not'} on it`);
});

scenario('the downloaded .yex is mml2yex\'s, for four songs', async (ctx, check) => {
  const page = await ctx.open();
  for (const [name, bytes] of songs()) {
    const result = await openScore(page, bytes);
    const cliYex = compiled(bytes).yex;
    check(result.ok && cliYex, `${name} compiles`);
    if (!result.ok || !cliYex) continue;
    const yex = await downloaded(ctx, page, '#yex', 'song.yex');
    check(yex.equals(cliYex), `${name}: the downloaded .yex is mml2yex's (${yex.length} bytes)`);
  }
});

scenario('the downloaded .wav and .mid are yexplay\'s, and with a part soloed', async (ctx, check) => {
  const page = await ctx.open();
  const wav = await downloaded(ctx, page, '#wav', 'song.wav');
  check(wav.equals(yexplay(example, [], 'song.wav')), `the downloaded .wav is yexplay's (${wav.length} bytes)`);
  const mid = await downloaded(ctx, page, '#mid', 'song.mid');
  check(mid.equals(yexplay(example, [], 'song.mid')), `the downloaded .mid is yexplay's (${mid.length} bytes)`);
  await page.click('#summary-rows button.solo[data-part="B"]');
  const solo = await downloaded(ctx, page, '#wav', 'song-B.wav');
  check(solo.equals(yexplay(example, ['--solo', 'B'], 'b.wav')), "with B soloed, the .wav is yexplay --solo B's, named as yexplay names it");
  check((await page.$eval('#command', (e) => e.textContent)) === 'yexplay --solo B song.mml', 'the page names the command');
});

// An hour of one part: the most the model plays, whatever the bytes.
const hour = Buffer.from('Hour\n200\nA [[c1]255]10\n');

scenario('a WAV file of an hour streams into its file, the page holding none of it', async (ctx, check) => {
  const page = await ctx.open();
  await openScore(page, hour, 'hour.mml');
  const { result: file, growth } = await memoryGrowth(ctx.browser, () => downloadedFile(ctx, page, '#wav', 'song.wav'));
  const size = statSync(file).size;
  writeFileSync(join(work, 'hour.mml'), hour);
  const r = run(join(build, 'yexplay'), ['-o', 'hour.wav', 'hour.mml']);
  check(r.status === 0 && (await fileHash(file)) === (await fileHash(join(work, 'hour.wav'))), `the .wav of an hour is yexplay's (${size} bytes)`);
  rmSync(file);
  rmSync(join(work, 'hour.wav'), { force: true });
  check(growth < size / 2, `the browser grew by ${(growth / 1e6).toFixed(0)} MB while it wrote the ${(size / 1e6).toFixed(0)} MB file`);
  figures.hour = { size, growth };
});

scenario('without a service worker, a WAV file is held whole, and one of an hour refused', async (ctx, check) => {
  const page = await ctx.open(undefined, {
    before: (p) => p.evaluateOnNewDocument(() => Object.defineProperty(Navigator.prototype, 'serviceWorker', { get: () => undefined })),
  });
  const wav = await downloaded(ctx, page, '#wav', 'song.wav');
  check(wav.equals(yexplay(example, [], 'song.wav')), `the downloaded .wav is yexplay's (${wav.length} bytes)`);
  await openScore(page, hour, 'hour.mml');
  await page.click('#wav');
  await page.waitForFunction(() => /could not be written/.test(document.querySelector('#status').textContent), { timeout: 30000 });
  const status = await page.$eval('#status', (e) => e.textContent);
  check(/would be 635 MB/.test(status), `the page says: ${status}`);
});

scenario('played to its end, the song lasts the frames the model gives', async (ctx, check) => {
  const page = await ctx.open();
  const short = Buffer.from('Short\n200\nA o4 l8 cdefgab>c\nB o3 l4 ceg>c\n');
  const result = await openScore(page, short);
  const { plays } = await state(page);
  await page.click('#play');
  await page.waitForFunction((n) => window.playground.plays > n && window.playground.played !== null, { timeout: 60000 }, plays);
  const played = await page.evaluate(() => window.playground.played);
  const cliFrames = wavFrames(yexplay(short, [], 'short.wav'));
  check(
    played.frames === result.frames && played.frames === cliFrames,
    `the song played ${played.frames} frames; the model says ${result.frames}, yexplay's file holds ${cliFrames}`,
  );
  figures.startLatency = await page.evaluate(() => window.playground.startLatency);
});

scenario('"Play from here", and a part muted while it plays', async (ctx, check) => {
  const page = await ctx.open();
  // Line 15: part A's rests after its tune, which it reaches at tick 1536
  // (the tune's 768 ticks twice), at Timer B 200.
  await putCursor(page, 15);
  const from = await playAndHear(page, '#play-here');
  const expected = Math.round(((1536 * (256 - 200) * 1152) / 3993600) * RATE);
  check(Math.abs(from.startFrame - expected) <= 1, `"Play from here" on line 15 starts at frame ${from.startFrame}, tick 1536 (${expected})`);
  // The playback has been heard past its start: muting goes on from there.
  const muted = await playAndHear(page, '#summary-rows button.mute[data-part="A"]');
  check(
    muted.startFrame > from.startFrame && muted.startFrame < from.startFrame + 5 * RATE,
    `muting part A while it plays goes on from frame ${muted.startFrame}`,
  );
  await page.click('#stop');
});

scenario('bytes that are no text give the compiler\'s diagnostics', async (ctx, check) => {
  const page = await ctx.open();
  let seed = 12345;
  const binary = Buffer.alloc(2000, 0).map(() => (seed = (seed * 1103515245 + 12345) % 2147483648) >> 16);
  const result = await openScore(page, binary, 'binary.mml');
  const cli = compiled(binary);
  const said = pageSaid(result);
  check(
    said.length > 0 && JSON.stringify(said) === JSON.stringify(cli.diagnostics.map(asUtf8)),
    `binary input: the page says what mml2yex says (${said.length} diagnostics, the first ${said[0]})`,
  );
});

scenario('a song slow to plan: its messages and roll at once, an edit\'s too, then the summary', async (ctx, check) => {
  const page = await ctx.open();
  // Ten parts changing the tempo against each other every tick or two, in
  // rounds of 3 to 21 ticks that never go round together, cut at the hour:
  // the planner merges their changes one by one, which takes it a while and
  // the compiler a moment.
  const long =
    'Long\n200\n' +
    [...'ABCDEFGHIJ'].map((p, i) => `${p} [[[ t${201 + i} c%${i + 1} t254 r%${i + 2} ]255]255]255\n`).join('');
  writeFileSync(join(work, 'long.mml'), long);
  let before = await edits(page);
  await (await page.$('#file')).uploadFile(join(work, 'long.mml'));
  await waitCompiled(page, before);
  const shownAt = performance.now();
  await page.waitForFunction(() => window.playground.drawn === window.playground.shown, { timeout: 30000 });
  const planning = async () => {
    const s = await state(page);
    return s.summarized !== s.shown;
  };
  check(await planning(), "the long song's messages and roll come before its summary");
  await putCursor(page, 0);
  before = await edits(page);
  await page.keyboard.type('C c');
  await waitCompiled(page, before + 2);
  check(await planning(), 'an edit while the song is planned is compiled and shown at once');
  const result = await waitShown(page, before + 2, 150000);
  figures.planSeconds = (performance.now() - shownAt) / 1000;
  check(/cut there/.test(result.total), `and then the summary: ${result.total}`);
});

scenario('bytes that are no UTF-8 or begin with a byte order mark are kept, the title shown one way', async (ctx, check) => {
  const page = await ctx.open();
  const cases = [
    ['a byte order mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('Title\n200\nA cde\n')]), '\ufeffTitle'],
    // "テスト" in Shift-JIS: each byte past ASCII is one U+FFFD, the others as they are.
    ['a Shift-JIS title', Buffer.concat([Buffer.from([0x83, 0x65, 0x83, 0x58, 0x83, 0x67]), Buffer.from(' song\n200\nA cde\n')]), '\ufffde\ufffdX\ufffdg song'],
  ];
  for (const [what, bytes, title] of cases) {
    const result = await openScore(page, bytes, 'bytes.mml');
    const cli = compiled(bytes);
    const yex = Buffer.from(await page.evaluate(() => Array.from(window.playground.good?.yex || [])));
    check(cli.yex && yex.equals(cli.yex), `${what}: the YEX file is mml2yex's (${yex.length} bytes, mml2yex ${cli.yex?.length})`);
    const said = pageSaid(result);
    check(JSON.stringify(said) === JSON.stringify(cli.diagnostics.map(asUtf8)), `${what}: the page says what mml2yex --lint says (${said.join('; ')})`);
    const shown = await page.evaluate(() => {
      const roll = document.querySelector('#roll').shadowRoot;
      return {
        editor: document.querySelector('.cm-line').textContent,
        header: document.querySelector('#title').textContent,
        roll: roll.querySelector('text.title').textContent,
        tooltip: roll.querySelector('title').textContent,
        text: window.playground.editor.state.doc.line(1).text,
      };
    });
    if (title.startsWith('\ufeff')) {
      check(cli.diagnostics.some((d) => /\[encoding\]$/.test(d)), `${what}: mml2yex warns of its encoding`);
      check(shown.text === title, `${what}: the editor holds it`);
      check(shown.header === title && shown.roll === title && shown.tooltip === title, `${what}: the title is shown as it is`);
    } else {
      check(
        [shown.editor, shown.header, shown.roll, shown.tooltip].every((t) => t === title),
        `${what}: shown one way in the editor, the header and the roll: ${JSON.stringify(shown)}`,
      );
    }
  }
});

scenario('a share link that inflates to 200 MB is refused, and the page kept as it was', async (ctx, check) => {
  const bomb = deflateRawSync(Buffer.alloc(200 << 20, 10), { level: 9 }).toString('base64url');
  // Opened with it: the example instead.
  const page = await ctx.open(`${ctx.base}#s=${bomb}`);
  const status = await page.$eval('#status', (e) => e.textContent);
  check(/over 4 MiB/.test(status), `the page says: ${status}`);
  check((await editorText(page)) === example.toString('utf8') && page.opened.ok, 'and shows the example');
  // A page with a score of its own keeps it.
  const other = await ctx.open();
  await openScore(other, Buffer.from(typed));
  const before = await edits(other);
  const started = performance.now();
  const { growth } = await memoryGrowth(ctx.browser, async () => {
    await other.evaluate((link) => {
      location.hash = `#s=${link}`;
    }, bomb);
    await other.waitForFunction(() => /over 4 MiB/.test(document.querySelector('#status').textContent), { timeout: 60000 });
  });
  figures.bomb = { link: bomb.length, ms: performance.now() - started, growth };
  check((await editorText(other)) === typed && (await edits(other)) === before, 'a page that holds a score keeps it');
});

scenario('a song of the shortest notes in ten parts plays, and Stop silences it at once', async (ctx, check) => {
  const page = await ctx.open();
  let dense = 'Dense\n255\n';
  for (const part of 'ABCDEFGHIJ') dense += `${part} o4 [[c%1d%1]255]255\n`;
  await openScore(page, Buffer.from(dense), 'dense.mml');
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
  });
  await playAndHear(page, '#play');
  // Two seconds in, some 140000 notes later, and notes lit on the roll.
  await page.waitForFunction(() => window.playground.heardFrame > 2 * 44100 && window.playground.lights > 0, { timeout: 60000 });
  await page.click('#stop');
  await page.waitForFunction(() => window.playground.stopLatency !== null, { timeout: 30000 });
  const { stop, longest } = await page.evaluate(() => ({
    stop: window.playground.stopLatency,
    longest: Math.max(0, ...window.longTasks),
  }));
  check(longest < 1000, `the page went on answering while it played: its longest task took ${longest.toFixed(0)} ms`);
  check(stop < 1000, `Stop silenced it ${stop.toFixed(0)} ms after the click`);
  figures.dense = { stop, longest };
});

scenario('a share link restores the score', async (ctx, check) => {
  const page = await ctx.open();
  // The Shift-JIS one when there is a corpus.
  const [name, bytes] = songs()[3];
  await openScore(page, bytes);
  const text = await editorText(page);
  await page.click('#share');
  await page.waitForFunction(() => document.querySelector('#share-link').value.includes('#s='));
  const link = await page.$eval('#share-link', (e) => e.value);
  const other = await ctx.open(link);
  check((await editorText(other)) === text, `the share link (${link.length} characters) restores ${name}`);
  const yex = await other.evaluate(() => Array.from(window.playground.good?.yex || []));
  check(other.opened.ok && Buffer.from(yex).equals(compiled(bytes).yex), 'and it compiles to the same YEX file');
});

scenario('a WebAssembly that does not load is said to be', async (ctx, check) => {
  // The page as it is served, but for its WebAssembly.
  const broken = mkdtempSync(join(work, 'no-wasm-'));
  for (const f of readdirSync(dist)) if (f !== 'playground.wasm') symlinkSync(join(dist, f), join(broken, f));
  const { server, base } = await serve(broken);
  try {
    const page = await ctx.browser.newPage();
    ctx.pages.push(page);
    await page.goto(base);
    await page.waitForFunction(() => document.querySelector('#status').textContent !== '', { timeout: 30000 });
    const status = await page.$eval('#status', (e) => e.textContent);
    check(/WebAssembly did not load/.test(status) && !/took over/.test(status), `the page says: ${status}`);
    check(await page.$eval('#status', (e) => e.classList.contains('bad')), 'as a fault');
  } finally {
    server.kill();
  }
});

// Types `keys` one at a time at the end of line `line` (0: the end of the
// score), each once the last is shown and its roll painted, and 50 ms on;
// gives what the page measured of them.
async function keystrokes(page, line, keys) {
  await putCursorAtEnd(page, line);
  const from = await page.evaluate(() => ({
    messages: window.playground.latencies.length,
    rolls: window.playground.rollLatencies.length,
    painted: window.playground.paintedLatencies.length,
  }));
  for (const key of keys) {
    const before = await edits(page);
    await page.keyboard.type(key);
    // Watching the page's DOM rather than polling every frame, which would
    // take the page's time in the frames measured; then its roll, painted.
    await page.waitForFunction(
      (n) => window.playground.edits > n && window.playground.shown === window.playground.edits,
      { polling: 'mutation', timeout: 30000 },
      before,
    );
    await page.waitForFunction(
      () => {
        const p = window.playground;
        return p.drawn === p.edits && p.paintedLatencies.length === p.rollLatencies.length;
      },
      { polling: 10, timeout: 30000 },
    );
    await sleep(50);
  }
  return page.evaluate(
    (f) => ({
      messages: window.playground.latencies.slice(f.messages),
      compile: window.playground.compileMs.slice(f.messages),
      rolls: window.playground.rollLatencies.slice(f.rolls),
      painted: window.playground.paintedLatencies.slice(f.painted),
      draw: window.playground.drawMs.slice(f.rolls),
    }),
    from,
  );
}

const putCursorAtEnd = (page, line) =>
  page.evaluate((n) => {
    const view = window.playground.editor;
    const at = n ? view.state.doc.line(n).to : view.state.doc.length;
    view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
    view.focus();
  }, line);

// The first line of part `letter` from line `from` on, 1-based.
const partLine = (bytes, letter, from) =>
  bytes.toString('latin1').split('\n').findIndex((l, i) => i + 1 >= from && l.startsWith(`${letter} `)) + 1;

scenario('keystroke to messages and roll', async (ctx, check) => {
  const page = await ctx.open();
  const typedKeys = 'A o5 l8 cdefgab>cdefgab';
  const keys = await keystrokes(page, 0, typedKeys);
  check(
    keys.messages.length === typedKeys.length && keys.rolls.length > 0,
    `every keystroke was shown (${keys.messages.length} of ${typedKeys.length}), and each new song's roll (${keys.rolls.length})`,
  );
  figures.keys = keys;
});

scenario('keystroke to messages and roll, on a score of 64 KiB', async (ctx, check) => {
  const page = await ctx.open();
  const long = longScore();
  await openScore(page, long, 'long.mml');
  const keys = await keystrokes(page, partLine(long, 'E', 1000), ' c d e f g a b');
  check(keys.messages.length === 14 && keys.rolls.length >= 7, `every keystroke was shown (${keys.messages.length} of 14), every note typed redrew the roll (${keys.rolls.length})`);
  figures.longKeys = { ...keys, bytes: long.length };
  await checkRoll(page, check, Buffer.from(await editorText(page)), 'after the keystrokes');
});

// Types `keys` at the cursor a few milliseconds apart, faster than a score
// of 64 KiB compiles, so that compiles are thrown away as stale on the way.
const typeFast = (page, keys) =>
  page.evaluate(async (keys) => {
    const view = window.playground.editor;
    for (const key of keys) {
      const at = view.state.selection.main.head;
      view.dispatch({ changes: { from: at, insert: key }, selection: { anchor: at + 1 } });
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
  }, keys);

scenario('typed without a pause, the messages, the summary and the roll are the final text\'s', async (ctx, check) => {
  const page = await ctx.open();
  const long = longScore();
  await openScore(page, long, 'long.mml');
  // A burst amid part C, then one in part A, which moves every later part's
  // records further on in the file; each ends on a blank, which gives the
  // same song as the note before it.
  for (const [letter, from, keys] of [
    ['C', 900, ' d d e d '],
    ['A', 20, ' c8 d '],
  ]) {
    await putCursorAtEnd(page, partLine(long, letter, from));
    const before = await edits(page);
    await typeFast(page, keys);
    const result = await waitShown(page, before + keys.length - 1);
    const bytes = Buffer.from(await editorText(page));
    const cli = compiled(bytes);
    const what = `typed "${keys}" in part ${letter}`;
    check(
      result.ok && JSON.stringify(pageSaid(result)) === JSON.stringify(cli.diagnostics),
      `${what}: the messages are mml2yex --lint's (${cli.diagnostics.length})`,
    );
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('#summary-rows tr')].map((tr) => [...tr.children].slice(0, 5).map((td) => td.textContent).join(' ')),
    );
    check(JSON.stringify(rows) === JSON.stringify(summaryRows(bytes)), `${what}: the summary is yexdump --summary's`);
    await checkRoll(page, check, bytes, what);
  }
});

scenario('the screenshot: a lint warning in the gutter, playing', async (ctx, check) => {
  const page = await ctx.open();
  await putCursor(page, 0);
  const before = await edits(page);
  await page.keyboard.type('ABC t200');
  const result = await waitShown(page, before + 7);
  check(result.diagnostics.some((d) => d.kind === 'part-letters'), 'the screenshot shows a lint warning');
  await playAndHear(page, '#play');
  // Far enough in for the cursor to have moved along the roll.
  await page.waitForFunction(() => window.playground.heardFrame > 2.5 * 44100, { timeout: 60000 });
  await page.screenshot({ path: join(out, 'playground.png') });
  await page.click('#stop');
  figures.screenshot = join(out, 'playground.png');
});

scenario('the page\'s size, and nothing fetched from elsewhere', async (ctx, check) => {
  const page = await ctx.open();
  const loaded = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
  let gz = 0;
  for (const f of readdirSync(dist)) gz += gzipSync(readFileSync(join(dist, f)), { level: 9 }).length;
  const wasm = readFileSync(join(dist, 'playground.wasm'));
  check(gz < MAX_PAGE_BYTES, `the page and its WebAssembly are ${gz} bytes gzip-compressed, under ${MAX_PAGE_BYTES}`);
  check(loaded.some((u) => u.endsWith('/main.js')), 'the page loaded its code');
  // Of every page of every scenario so far.
  check(ctx.foreign.length === 0, `nothing was fetched from elsewhere (${ctx.foreign.join(', ')})`);
  figures.size = { gz, wasm: wasm.length, wasmGz: gzipSync(wasm, { level: 9 }).length };
});

// --- running them -------------------------------------------------------------------

async function main() {
  mkdirSync(out, { recursive: true });
  const { server, base } = await serve(dist);
  const { browser, userDataDir } = await launch();
  const cdp = await browser.target().createCDPSession();
  const ctx = {
    browser,
    cdp,
    foreign: [],
    pages: [],
    base,
    // A page of its own at `url`, once its score has compiled and been
    // summed up; `page.opened` is what it showed. `before(page)` is done
    // before it is loaded.
    async open(url = base, { before = null } = {}) {
      const page = await browser.newPage();
      this.pages.push(page);
      await page.setViewport({ width: 1400, height: 900 });
      if (before) await before(page);
      page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
      page.on('request', (r) => {
        const u = r.url();
        if (!u.startsWith('http://127.0.0.1:') && !u.startsWith('blob:') && !u.startsWith('data:')) this.foreign.push(u);
      });
      await page.goto(url);
      try {
        page.opened = await waitShown(page, 0);
      } catch (e) {
        throw new Error(`the page did not show its score: ${JSON.stringify(await state(page).catch(() => null))}, status "${await page.$eval('#status', (el) => el.textContent).catch(() => '')}"`);
      }
      return page;
    },
  };
  let passed = 0;
  let failed = 0;
  try {
    const only = process.env.SCENARIOS ? new RegExp(process.env.SCENARIOS) : null;
    for (const { name, run } of scenarios.filter((sc) => !only || only.test(sc.name))) {
      let checks = 0;
      const faults = [];
      const check = (ok, what) => {
        checks++;
        if (!ok) faults.push(what);
      };
      let timer;
      try {
        await Promise.race([
          run(ctx, check),
          new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`took over ${SCENARIO_LIMIT_MS / 1000} s`)), SCENARIO_LIMIT_MS);
          }),
        ]);
      } catch (e) {
        faults.push(`threw: ${e.stack || e}`);
      } finally {
        clearTimeout(timer);
        for (const page of ctx.pages.splice(0)) await page.close().catch(() => {});
      }
      passed += checks - faults.filter((f) => !f.startsWith('threw: ')).length;
      failed += faults.length;
      if (faults.length === 0) console.log(`ok: ${name} (${checks} checks)`);
      for (const f of faults) console.log(`FAILED: ${name}: ${f}`);
    }
  } finally {
    await browser.close();
    server.kill();
    rmSync(userDataDir, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  }

  if (!existsSync(join(corpus, 'nsdlib_original_v3.mml'))) {
    console.log(`playground: no corpus at ${corpus} (MML2YEX_CORPUS_DIR): a second generated song instead`);
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const ms = (list) => `median ${median(list).toFixed(1)} ms, worst ${Math.max(...list).toFixed(1)} ms`;
  for (const [what, keys] of [
    ['the example', figures.keys],
    [`a score of ${((figures.longKeys?.bytes ?? 0) / 1024).toFixed(0)} KiB`, figures.longKeys],
  ]) {
    if (!keys?.messages.length || !keys.rolls.length) continue;
    console.log(
      `playground: keystroke to update on ${what} (target 20 ms), over ${keys.messages.length} keystrokes: ` +
        `messages ${ms(keys.messages)}; roll drawn ${ms(keys.rolls)}, painted ${ms(keys.painted)}; ` +
        `in the workers, the compile ${median(keys.compile).toFixed(1)} ms, the roll ${median(keys.draw).toFixed(1)} ms`,
    );
  }
  if (figures.size) {
    const { gz, wasm, wasmGz } = figures.size;
    console.log(
      `playground: page and WebAssembly ${(gz / 1024).toFixed(0)} KiB gzip-compressed (target 1.5 MB); ` +
        `playground.wasm ${(wasm / 1024).toFixed(0)} KiB, ${(wasmGz / 1024).toFixed(0)} KiB gzip-compressed`,
    );
  }
  if (figures.startLatency != null) console.log(`playground: sound ${figures.startLatency.toFixed(0)} ms after Play (target 100 ms)`);
  if (figures.planSeconds != null) {
    console.log(`playground: the summary of the song slow to plan came ${figures.planSeconds.toFixed(1)} s after its messages`);
  }
  if (figures.dense) {
    console.log(
      `playground: the song of the shortest notes in ten parts: Stop silenced it ${figures.dense.stop.toFixed(0)} ms after the click ` +
        `(target 100 ms); the page's longest task while it played ${figures.dense.longest.toFixed(0)} ms`,
    );
  }
  if (figures.bomb) {
    const { link, ms, growth } = figures.bomb;
    console.log(
      `playground: a share link of ${(link / 1024).toFixed(0)} KiB that inflates to 200 MB: refused ` +
        `${ms.toFixed(0)} ms after it was followed, the browser ${(growth / 1e6).toFixed(0)} MB bigger at most`,
    );
  }
  if (figures.hour) {
    console.log(
      `playground: the .wav of an hour (${(figures.hour.size / 1e6).toFixed(0)} MB) streamed to its file, ` +
        `the browser ${(figures.hour.growth / 1e6).toFixed(0)} MB bigger at most`,
    );
  }
  if (figures.screenshot) console.log(`playground: screenshot ${figures.screenshot}`);
  console.log(`playground: ${passed} passed, ${failed} failed`);
  return failed;
}

// Only a browser that hangs outside every scenario gets here.
setTimeout(() => {
  console.log('FAILED: the browser test took over 20 minutes');
  process.exit(1);
}, 1200000).unref();
let failed = 1;
try {
  failed = await main();
} catch (e) {
  console.log(`FAILED: ${e.stack || e}`);
}
process.exit(failed ? 1 : 0);
