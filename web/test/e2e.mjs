// The playground in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core, on the page that web/dist/ holds, served by Python's
// http.server as scripts/web.sh serves it. What the page gives is checked
// against the built commands (build/mml2yex, build/yexplay) on the same
// bytes. Prints the keystroke-to-roll time, the size of the page and its
// WebAssembly, and the time from Play to sound.
//   node test/e2e.mjs        (from web/, after scripts/web.sh --build and the native build)
import puppeteer from 'puppeteer-core';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '..');
const root = resolve(web, '..');
const dist = join(web, 'dist');
const build = resolve(process.env.BUILD_DIR || join(root, 'build'));
const corpus = resolve(process.env.MML2YEX_CORPUS_DIR || join(root, '..', 'shared', 'corpus'));
const out = join(web, 'test-output');
const RATE = 44100;
const MAX_PAGE_BYTES = 1.5e6; // gzip-compressed, page and WebAssembly

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAILED: ${what}`);
  }
}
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

function songs() {
  const list = [
    ['examples/song.mml', readFileSync(join(root, 'examples', 'song.mml'))],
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
    console.log(`playground: no corpus at ${corpus} (MML2YEX_CORPUS_DIR): a second generated song instead`);
    const g2 = generate(8);
    if (g2) list.push(['a generated song (bench_gen song 3K 8)', g2]);
  }
  while (list.length < 4) list.push([`the example again`, list[0][1]]);
  return list;
}

// --- the browser ----------------------------------------------------------------------

async function serve() {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dist], {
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

// Waits for the compile of the newest edit after edit `after`, and for the
// summary of its song; gives the compile's result with the summary's fields.
async function waitShown(page, after, timeout = 15000) {
  await page.waitForFunction(
    (n) => {
      const p = window.playground;
      return p && p.edits > n && p.shown === p.edits && (!p.result.ok || p.summarized === p.edits);
    },
    { timeout },
    after,
  );
  return page.evaluate(() => ({ ...window.playground.result, ...(window.playground.result.ok ? window.playground.summary : {}) }));
}

const edits = (page) => page.evaluate(() => window.playground?.edits ?? 0);
const editorText = (page) => page.evaluate(() => window.playground.editor.state.doc.toString());

// Opens `bytes` as a score file, as a musician would.
async function openScore(page, bytes, name = 'song.mml') {
  const file = join(work, name);
  writeFileSync(file, bytes);
  const before = await edits(page);
  const input = await page.$('#file');
  await input.uploadFile(file);
  return waitShown(page, before);
}

async function downloaded(page, cdp, button, name) {
  const dir = mkdtempSync(join(work, 'download-'));
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await page.click(button);
  const file = join(dir, name);
  for (let i = 0; i < 200; i++) {
    if (existsSync(file) && !readdirSync(dir).some((f) => f.endsWith('.crdownload'))) return readFileSync(file);
    await sleep(50);
  }
  throw new Error(`${name} was not downloaded`);
}

async function main() {
  mkdirSync(out, { recursive: true });
  const { server, base } = await serve();
  const { browser, userDataDir } = await launch();
  const foreign = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
    page.on('request', (r) => {
      if (!r.url().startsWith(base) && !r.url().startsWith('blob:') && !r.url().startsWith('data:')) foreign.push(r.url());
    });
    const cdp = await browser.target().createCDPSession();

    // 1. The page, with the example song.
    await page.goto(base);
    let result = await waitShown(page, 0);
    const example = readFileSync(join(root, 'examples', 'song.mml'));
    check((await editorText(page)) === example.toString('utf8'), 'the page starts with examples/song.mml');
    check(result.ok, 'the example compiles');

    // 2. A score with an error, typed: the compiler's message at its line and column.
    await page.click('.cm-content');
    await page.keyboard.down('Control');
    await page.keyboard.press('a');
    await page.keyboard.up('Control');
    const typed = 'Typed\n200\nA o4 l4 cdef\nA @x c\n';
    let before = await edits(page);
    await page.keyboard.type(typed);
    result = await waitShown(page, before);
    check((await editorText(page)) === typed, 'the editor holds what was typed');
    const cli = compiled(Buffer.from(typed));
    const error = result.diagnostics.find((d) => d.severity === 'error');
    check(cli.error && error, 'both the command and the page stop on the typed score');
    if (cli.error && error) {
      check(
        error.line === cli.error.line && error.column === cli.error.column && error.message === cli.error.message,
        `the error at ${error.line}:${error.column} "${error.message}" is mml2yex's ${cli.error.line}:${cli.error.column} "${cli.error.message}"`,
      );
    }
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
    check(cli.error && underline.line === cli.error.line && underline.text === 'A @x c'[cli.error.column - 1], `the underline is at the error's line and column (line ${underline.line}, "${underline.text}")`);
    check(cli.error && underline.listed.startsWith(`${cli.error.line}:${cli.error.column} error: ${cli.error.message}`), `the messages list the error: ${underline.listed}`);

    // 3. Fixed: the roll and the summary appear.
    before = await edits(page);
    await page.evaluate(() => {
      const view = window.playground.editor;
      const line = view.state.doc.line(4);
      view.dispatch({ selection: { anchor: line.from + 2, head: line.from + 4 } });
      view.focus();
    });
    await page.keyboard.type('@2');
    result = await waitShown(page, before);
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
    check(JSON.stringify(shown.rows) === JSON.stringify(summaryRows(Buffer.from(fixed))), 'the summary is yexdump --summary\'s');

    // 4. The downloaded YEX file is mml2yex's, for four songs; the WAV and
    // MIDI files are yexplay's for the example.
    for (const [name, bytes] of songs()) {
      result = await openScore(page, bytes);
      const cliYex = compiled(bytes).yex;
      check(result.ok && cliYex, `${name} compiles`);
      if (!result.ok || !cliYex) continue;
      const yex = await downloaded(page, cdp, '#yex', 'song.yex');
      check(yex.equals(cliYex), `${name}: the downloaded .yex is mml2yex's (${yex.length} bytes)`);
    }
    await openScore(page, example);
    const wav = await downloaded(page, cdp, '#wav', 'song.wav');
    check(wav.equals(yexplay(example, [], 'song.wav')), `the downloaded .wav is yexplay's (${wav.length} bytes)`);
    const mid = await downloaded(page, cdp, '#mid', 'song.mid');
    check(mid.equals(yexplay(example, [], 'song.mid')), `the downloaded .mid is yexplay's (${mid.length} bytes)`);
    // With part B alone, as --solo B.
    await page.click('#summary-rows button.solo[data-part="B"]');
    const solo = await downloaded(page, cdp, '#wav', 'song.wav');
    check(solo.equals(yexplay(example, ['--solo', 'B'], 'b.wav')), 'with B soloed, the .wav is yexplay --solo B\'s');
    check((await page.$eval('#command', (e) => e.textContent)) === 'yexplay --solo B song.mml', 'the page names the command');
    await page.click('#summary-rows button.solo[data-part="B"]');

    // 5. Played to its end, the audio is as long as the model says.
    const short = Buffer.from('Short\n200\nA o4 l8 cdefgab>c\nB o3 l4 ceg>c\n');
    result = await openScore(page, short);
    await page.click('#play');
    await page.waitForFunction(() => window.playground.played !== null, { timeout: 20000 });
    const played = await page.evaluate(() => window.playground.played);
    const cliFrames = wavFrames(yexplay(short, [], 'short.wav'));
    check(played.frames === result.frames && played.frames === cliFrames, `the song played ${played.frames} frames; the model says ${result.frames}, yexplay's file holds ${cliFrames}`);
    const startLatency = await page.evaluate(() => window.playground.startLatency);

    // Play from here, on line 15: part A's rests after its tune, which it
    // reaches at tick 1536 (the tune's 768 ticks twice), at Timer B 200.
    result = await openScore(page, example);
    await page.evaluate(() => {
      const view = window.playground.editor;
      view.dispatch({ selection: { anchor: view.state.doc.line(15).from } });
    });
    await page.click('#play-here');
    await page.waitForFunction(() => window.playground.startLatency !== null, { timeout: 10000 });
    const here = await page.evaluate(() => window.playground.startFrame);
    const expected = Math.round(((1536 * (256 - 200) * 1152) / 3993600) * RATE);
    check(Math.abs(here - expected) <= 1, `"Play from here" on line 15 starts at frame ${here}, tick 1536 (${expected})`);
    // Muting a part while it plays goes on from where the song is.
    await sleep(300);
    await page.click('#summary-rows button.mute[data-part="A"]');
    await page.waitForFunction((f) => window.playground.startFrame > f && window.playground.startLatency !== null, { timeout: 10000 }, here);
    const muted = await page.evaluate(() => window.playground.startFrame);
    check(muted > here && muted < here + 5 * RATE, `muting part A while it plays goes on from frame ${muted}`);
    await page.click('#summary-rows button.mute[data-part="A"]');
    await page.click('#stop');
    await page.click('#stop');

    // 6. Bad input: bytes that are no text give the compiler's diagnostics.
    let seed = 12345;
    const binary = Buffer.alloc(2000, 0).map(() => (seed = (seed * 1103515245 + 12345) % 2147483648) >> 16);
    result = await openScore(page, binary, 'binary.mml');
    const cliBinary = compiled(binary);
    const saidBinary = pageSaid(result);
    check(
      saidBinary.length > 0 && JSON.stringify(saidBinary) === JSON.stringify(cliBinary.diagnostics.map(asUtf8)),
      `binary input: the page says what mml2yex says (${saidBinary.length} diagnostics, the first ${saidBinary[0]})`,
    );

    // 6b. A song that takes a while to plan (ten parts changing the tempo
    // against each other every tick or two, in rounds of 3 to 21 ticks, cut
    // at the hour): its messages and roll come at once, an edit meanwhile
    // gets its own at once too, and the summary follows.
    const long =
      'Long\n200\n' +
      [...'ABCDEFGHIJ'].map((p, i) => `${p} [[[ t${201 + i} c%${i + 1} t254 r%${i + 2} ]255]255]255\n`).join('');
    writeFileSync(join(work, 'long.mml'), long);
    before = await edits(page);
    await (await page.$('#file')).uploadFile(join(work, 'long.mml'));
    const shownOnly = (n) =>
      page.waitForFunction((k) => window.playground.edits > k && window.playground.shown === window.playground.edits, { timeout: 15000 }, n);
    await shownOnly(before);
    const planning = () => page.evaluate(() => window.playground.summarized !== window.playground.shown);
    check(await planning(), 'the long song\'s messages and roll come before its summary');
    await page.evaluate(() => {
      const view = window.playground.editor;
      view.dispatch({ selection: { anchor: view.state.doc.length } });
      view.focus();
    });
    before = await edits(page);
    await page.keyboard.type('B c');
    await shownOnly(before + 2);
    check(await planning(), 'an edit while the song is planned is compiled and shown at once');
    result = await waitShown(page, before + 2, 120000);
    check(/cut there/.test(result.summary), `and then the summary: ${result.summary.split('\n').find((l) => l.startsWith('total'))}`);

    // 7. A share link restores the score, bytes and all (the Shift-JIS one when there is a corpus).
    const [shareName, shareBytes] = songs()[3];
    await openScore(page, shareBytes);
    const sharedText = await editorText(page);
    await page.click('#share');
    await page.waitForFunction(() => document.querySelector('#share-link').value.includes('#s='));
    const link = await page.$eval('#share-link', (e) => e.value);
    const other = await browser.newPage();
    await other.goto(link);
    const restored = await waitShown(other, 0);
    check((await editorText(other)) === sharedText, `the share link (${link.length} characters) restores ${shareName}`);
    const otherYex = await other.evaluate(() => Array.from(window.playground.good?.yex || []));
    check(restored.ok && Buffer.from(otherYex).equals(compiled(shareBytes).yex), 'and it compiles to the same YEX file');
    await other.close();

    // Speed: keystroke to messages and roll, on the example.
    await openScore(page, example);
    await page.evaluate(() => {
      const view = window.playground.editor;
      view.dispatch({ selection: { anchor: view.state.doc.length } });
      view.focus();
    });
    const from = (await page.evaluate(() => window.playground.latencies.length)) + 1;
    // A key every 50 ms or more, each waited for by watching the page's
    // DOM rather than by polling every frame, which would take the page's
    // time in the frames measured.
    for (const key of 'A o5 l8 cdefgab>cdefgab') {
      before = await edits(page);
      await page.keyboard.type(key);
      await page.waitForFunction(
        (n) => window.playground.edits > n && window.playground.shown === window.playground.edits,
        { polling: 'mutation', timeout: 15000 },
        before,
      );
      await sleep(50);
    }
    const latencies = (await page.evaluate(() => window.playground.latencies)).slice(from);
    const compileMs = (await page.evaluate(() => window.playground.compileMs)).slice(from);
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const worst = Math.max(...latencies);

    // Screenshot: on a page of its own, the example with a line that only
    // part A gets (a lint warning in the gutter), playing.
    const shot = await browser.newPage();
    await shot.setViewport({ width: 1400, height: 900 });
    await shot.goto(base);
    await waitShown(shot, 0);
    await shot.evaluate(() => {
      const view = window.playground.editor;
      view.dispatch({ selection: { anchor: view.state.doc.length } });
      view.focus();
    });
    before = await edits(shot);
    await shot.keyboard.type('ABC t200');
    result = await waitShown(shot, before + 7);
    check(result.diagnostics.some((d) => d.kind === 'part-letters'), 'the screenshot shows a lint warning');
    await shot.click('#play');
    await sleep(2500);
    await shot.screenshot({ path: join(out, 'playground.png') });
    await shot.click('#stop');
    await shot.close();

    // Size: every file of the page, gzip-compressed as a server would send it.
    const files = readdirSync(dist);
    const loaded = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
    let gz = 0;
    for (const f of files) gz += gzipSync(readFileSync(join(dist, f)), { level: 9 }).length;
    const wasm = readFileSync(join(dist, 'playground.wasm'));
    check(gz < MAX_PAGE_BYTES, `the page and its WebAssembly are ${gz} bytes gzip-compressed, under ${MAX_PAGE_BYTES}`);
    check(loaded.some((u) => u.endsWith('/main.js')), 'the page loaded its code');
    check(foreign.length === 0, `nothing was fetched from elsewhere (${foreign.join(', ')})`);

    console.log(`playground: keystroke to messages and roll on the example: median ${median(latencies).toFixed(1)} ms, ` +
      `worst ${worst.toFixed(1)} ms over ${latencies.length} keystrokes (target 20 ms); ` +
      `the compile in its worker ${median(compileMs).toFixed(1)} ms`);
    console.log(`playground: page and WebAssembly ${(gz / 1024).toFixed(0)} KiB gzip-compressed (target 1.5 MB); ` +
      `playground.wasm ${(wasm.length / 1024).toFixed(0)} KiB, ${(gzipSync(wasm, { level: 9 }).length / 1024).toFixed(0)} KiB gzip-compressed`);
    console.log(`playground: sound ${startLatency.toFixed(0)} ms after Play (target 100 ms)`);
    console.log(`playground: screenshot ${join(out, 'playground.png')}`);
  } finally {
    await browser.close();
    server.kill();
    rmSync(userDataDir, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  }
}

const limit = setTimeout(() => {
  console.log('FAILED: the browser test took over 240 s');
  process.exit(1);
}, 240000);
try {
  await main();
} catch (e) {
  failed++;
  console.log(`FAILED: ${e.stack || e}`);
}
clearTimeout(limit);
console.log(`playground: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
