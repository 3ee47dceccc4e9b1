// The flight report in a real browser: Debian's chromium, headless, driven by playwright-core.
// Three pages: the default mission's report.html as quad-sim writes it, a board flight's log alone
// (a flight.tsv with nothing beside it, as quad-gs saves it), and two runs overlaid. Each must load
// without a JavaScript error, draw every plot and the 3D view, and follow the time slider.
//
// Run: QUAD_SIM=build/host/sim/quad-sim node --test tests/report/report_browser_test.cjs
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { chromium } = require(path.join(root, 'tools', 'report', 'node_modules', 'playwright-core'));

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, name);
    try { fs.accessSync(file, fs.constants.X_OK); return file; } catch { /* not here */ }
  }
  return null;
}

let work, browser;
const runs = {};

before(async () => {
  const sim = process.env.QUAD_SIM;
  assert.ok(sim && fs.existsSync(sim), 'QUAD_SIM must name the quad-sim binary');
  const exe = onPath('chromium');
  assert.ok(exe, 'chromium is not on PATH (./quad setup installs it)');
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'quad-report-'));
  // The default mission with its plots and report, as a user's ./quad fly makes them.
  runs.mission = path.join(work, 'mission');
  execFileSync(sim, ['--scenario', path.join(root, 'scenarios', 'default.toml'), '--out', runs.mission, '--quiet']);
  // The same flight's log alone, where a board flight leaves it.
  runs.board = path.join(work, 'board');
  fs.mkdirSync(runs.board);
  fs.copyFileSync(path.join(runs.mission, 'flight.tsv'), path.join(runs.board, 'flight.tsv'));
  execFileSync('/usr/bin/python3', [path.join(root, 'tools', 'flight_report.py'), '--quiet',
    path.join(runs.board, 'flight.tsv')]);
  // A second, shorter run of another seed: it ends before the kill switch, so it has truth but no
  // log, as a run whose ground station was outside (--uart0 tcp:) has none.
  runs.short = path.join(work, 'short');
  execFileSync(sim, ['--scenario', path.join(root, 'scenarios', 'default.toml'), '--out', runs.short,
    '--seed', '2', '--max-time', '30', '--quiet']);
  runs.compare = path.join(work, 'compare.html');
  execFileSync('/usr/bin/python3', [path.join(root, 'tools', 'flight_report.py'), '--quiet',
    '--out', runs.compare, '--align', 'take-off', runs.mission, runs.short]);
  const args = ['--enable-unsafe-swiftshader'];  // WebGL on the CPU where there is no GPU
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: exe, args });
});

after(async () => {
  if (browser) await browser.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Opens a page, fails on any console error or uncaught exception, and waits for it to be drawn.
async function open(file) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('file://' + file);
  await page.waitForFunction(() => window.quadReport && (window.quadReport.ready || window.quadReport.error),
    null, { timeout: 60000 });
  return { page, errors };
}

// Distinct colours and the share of pixels unlike the most common one, of an element's screenshot;
// the browser decodes the PNG.
async function ink(page, locator) {
  const png = (await locator.screenshot()).toString('base64');
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, c.width, c.height).data;
    const count = new Map();
    for (let i = 0; i < px.length; i += 4) {
      const k = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
      count.set(k, (count.get(k) || 0) + 1);
    }
    const most = Math.max(...count.values());
    return { colours: count.size, inked: 1 - most / (px.length / 4) };
  }, png);
}

async function pageState(page) {
  return page.evaluate(() => {
    const r = window.quadReport;
    return {
      error: r.error, t: r.t, view3d: { drawn: r.view3d.drawn, frames: r.view3d.frames, error: r.view3d.error,
        aircraft: r.view3d.aircraft },
      offsets: r.offsets,
      plots: r.plots.map((p) => ({
        id: p.id, drawn: p.drawn, series: p.u.series.slice(1).map((s) => s.label),
        points: p.u.data[0].length, cursor: p.u.cursor.left,
        playhead: r.t === null ? null : p.u.valToPos(r.t, 'x'),
      })),
    };
  });
}

// Every plot and the 3D view drew something; returns the state.
async function checkDrawn(page, errors, expectedPlots) {
  const s = await pageState(page);
  assert.equal(s.error, null);
  assert.deepEqual(errors, []);
  assert.deepEqual(s.plots.map((p) => p.id).sort(), [...expectedPlots].sort());
  for (const p of s.plots) {
    assert.ok(p.drawn > 0, p.id + ' never drew');
    assert.ok(p.points > 10, p.id + ' has ' + p.points + ' points');
  }
  assert.equal(s.view3d.error, null);
  assert.ok(s.view3d.drawn && s.view3d.frames > 0, 'the 3D view never drew');
  for (const id of ['attitude-roll', 'controller-pid_z-out', 'motors-log']) {
    const look = await ink(page, page.locator('#' + id + ' canvas').first());
    assert.ok(look.colours > 8 && look.inked > 0.05, id + ' looks blank: ' + JSON.stringify(look));
  }
  const look3d = await ink(page, page.locator('#view3d'));
  assert.ok(look3d.colours > 8 && look3d.inked > 0.02, 'the 3D view looks blank: ' + JSON.stringify(look3d));
  return s;
}

// Drags the time slider to a fraction of its length: the plots' cursor and the aircraft follow.
async function checkSlider(page, fraction) {
  const before = await pageState(page);
  const box = await page.locator('#slider').boundingBox();
  await page.mouse.click(box.x + box.width * fraction, box.y + box.height / 2);
  const now = await pageState(page);
  const [lo, hi] = await page.evaluate(() => { const s = document.getElementById('slider'); return [Number(s.min), Number(s.max)]; });
  assert.ok(Math.abs(now.t - (lo + fraction * (hi - lo))) < 0.05 * (hi - lo), 'slider time ' + now.t);
  assert.notEqual(now.t, before.t);
  for (const p of now.plots) {
    assert.ok(Math.abs(p.cursor - p.playhead) < 1.5, p.id + ': cursor at ' + p.cursor + ', time at ' + p.playhead);
    assert.notEqual(p.cursor, before.plots.find((q) => q.id === p.id).cursor, p.id + ': the cursor did not move');
  }
  assert.notDeepEqual(now.view3d.aircraft, before.view3d.aircraft);
  assert.ok(now.view3d.frames > before.view3d.frames);
  return now;
}

const CONTROLLERS = ['x', 'y', 'z', 'roll', 'pitch', 'yaw', 'roll_vel', 'pitch_vel', 'yaw_vel'];
const LOG_PLOTS = ['attitude-roll', 'attitude-pitch', 'attitude-yaw', 'rate-roll', 'rate-pitch', 'rate-yaw',
  ...CONTROLLERS.flatMap((c) => ['controller-pid_' + c + '-in', 'controller-pid_' + c + '-out']),
  'position-north', 'position-east', 'position-alt', 'motors-log', 'loop-period'];

test('quad-sim drew the PNGs and the report, with a log and without, and timed them apart', () => {
  const cases = [
    ['mission', ['attitude.png', 'controllers.png', 'loop_period.png', 'motors.png', 'position.png']],
    // No log: no controllers to plot.
    ['short', ['attitude.png', 'loop_period.png', 'motors.png', 'position.png']],
  ];
  for (const [run, expected] of cases) {
    assert.deepEqual(fs.readdirSync(path.join(runs[run], 'plots')).sort(), expected, run);
    assert.ok(fs.statSync(path.join(runs[run], 'report.html')).size > 500000, run);
    const time = JSON.parse(fs.readFileSync(path.join(runs[run], 'summary.json'), 'utf8')).time;
    for (const key of ['plots_wall_s', 'report_wall_s']) {
      assert.ok(time[key] > 0 && time[key] <= time.plotting_process_wall_s, run + ': ' + key + ' = ' + time[key]);
    }
  }
});

test('the default mission: every plot, truth beside the log, 3D view, slider', async () => {
  const { page, errors } = await open(path.join(runs.mission, 'report.html'));
  const s = await checkDrawn(page, errors, [...LOG_PLOTS, 'motors-true']);
  const roll = s.plots.find((p) => p.id === 'attitude-roll');
  assert.deepEqual(roll.series, ['true', 'estimate (Quad_Meas_Roll)', 'motion capture', 'setpoint']);
  assert.equal(s.view3d.aircraft[0].source, 'truth');
  // It opens on the flight: power-up to just after the kill switch, not the log dump after it.
  const phases = JSON.parse(fs.readFileSync(path.join(runs.mission, 'summary.json'), 'utf8')).phases;
  const view = await page.evaluate(() => window.quadReport.plots.map((p) => [p.u.scales.x.min, p.u.scales.x.max]));
  for (const [min, max] of view) {
    assert.equal(min, 0);
    assert.ok(Math.abs(max - (phases.kill_switch + 0.5)) < 1e-6, 'the view ends at ' + max);
  }
  // Titles carry the units the values are in.
  for (const [id, title] of [['attitude-roll', 'roll [deg]'], ['rate-yaw', 'yaw rate [deg/s]'],
    ['controller-pid_x-in', 'x position: input and setpoint [m]'], ['controller-pid_pitch_vel-in', 'pitch rate: input and setpoint [deg/s]'],
    ['controller-pid_z-out', 'altitude: output PID_z'], ['motors-true', 'motor pulses as the ESCs take them (true) [us]']]) {
    assert.equal(await page.locator('#' + id + ' .title').innerText(), title);
  }
  // The summary's figures and the ground commands with their responses.
  const summary = await page.locator('#summary').innerText();
  assert.match(summary, /tracking\.automatic\[0\]\.gusts\[0\]\.max_deviation_m/);
  assert.match(summary, /errors\.log_damaged_packets/);
  const commands = await page.locator('#commands').innerText();
  assert.match(commands, /setthrottle 1\.2.*acknowledged.*Successfully set desired altitude to 1\.20 meters/);
  await checkSlider(page, 0.6);
  const now = await checkSlider(page, 0.25);
  // The aircraft in the 3D view is where truth.csv has it, turned as it was.
  const truth = readTruth(path.join(runs.mission, 'truth.csv'));
  const a = now.view3d.aircraft[0];
  const row = truth.at(a.t);
  const [phi, theta, psi] = [row.roll, row.pitch, row.yaw];
  const close = (got, want, what) => got.forEach((g, i) => assert.ok(Math.abs(g - want[i]) < 1e-4, what + ': ' + got + ' vs ' + want));
  close([a.north, a.west, a.up], [row.north, -row.east, row.alt], 'position');
  // Body x (nose) and -y (left) from roll, pitch, yaw, turned from north-east-down to north-west-up.
  const c = Math.cos, sn = Math.sin;
  const nose = [c(psi) * c(theta), sn(psi) * c(theta), -sn(theta)];
  const right = [c(psi) * sn(theta) * sn(phi) - sn(psi) * c(phi), sn(psi) * sn(theta) * sn(phi) + c(psi) * c(phi), c(theta) * sn(phi)];
  close(a.forward, [nose[0], -nose[1], -nose[2]], 'nose');
  close(a.left, [-right[0], right[1], right[2]], 'left side');
  assert.ok(Math.abs(phi) + Math.abs(theta) > 1e-3, 'a level instant proves nothing about roll and pitch');
  assert.deepEqual(errors, []);
});

function readTruth(file) {
  const lines = fs.readFileSync(file, 'latin1').trim().split('\n');
  const header = lines[0].split(',');
  const rows = lines.slice(1).map((l) => l.split(',').map(Number));
  const t = header.indexOf('t');
  return {
    at: (time) => {
      const r = rows.find((x) => Math.abs(x[t] - time) < 1e-4);
      assert.ok(r, 'no truth row at ' + time);
      return Object.fromEntries(header.map((h, i) => [h, r[i]]));
    },
  };
}

// What each plot of a log shows: per series, the log's column and its scale.
const D = 180 / Math.PI;
const SHOWN = {
  'attitude-roll': [['Quad_Meas_Roll', D], ['Cam_Meas_Roll', D], ['Roll_setpoint', D]],
  'attitude-pitch': [['Quad_Meas_Pitch', D], ['Cam_Meas_Pitch', D], ['Pitch_setpoint', D]],
  'attitude-yaw': [['Cam_Meas_Yaw', D], ['Cam_Meas_Yaw', D], ['Yaw_setpoint', D]],
  'rate-roll': [['roll_velocity', D], ['Roll_vel_setpoint', D]],
  'rate-pitch': [['pitch_velocity', D], ['Pitch_vel_setpoint', D]],
  'rate-yaw': [['yaw_velocity', D], ['Yaw_vel_setpoint', D]],
  'position-north': [['X_Current_Position', 1], ['X_setpoint', 1]],
  'position-east': [['Y_Current_Position', 1], ['Y_setpoint', 1]],
  'position-alt': [['Z_Current_Position', 1], ['Z_setpoint', 1]],
  'motors-log': [0, 1, 2, 3].map((m) => ['Motor_' + m, 0.01]),
  'loop-period': [['LoopPeriod', 1000]],
};
for (const [c, input, sp, unit] of [['x', 'X_Current_Position', 'X_setpoint', 1], ['y', 'Y_Current_Position', 'Y_setpoint', 1],
  ['z', 'Z_Current_Position', 'Z_setpoint', 1], ['roll', 'Quad_Meas_Roll', 'Roll_setpoint', D],
  ['pitch', 'Quad_Meas_Pitch', 'Pitch_setpoint', D], ['yaw', 'Cam_Meas_Yaw', 'Yaw_setpoint', D],
  ['roll_vel', 'roll_velocity', 'Roll_vel_setpoint', D], ['pitch_vel', 'pitch_velocity', 'Pitch_vel_setpoint', D],
  ['yaw_vel', 'yaw_velocity', 'Yaw_vel_setpoint', D]]) {
  SHOWN['controller-pid_' + c + '-in'] = [[input, unit], [sp, unit]];
  SHOWN['controller-pid_' + c + '-out'] = [['PID_' + c, 1]];
}

// The log's rows as numbers by column name.
function readLog(file) {
  const lines = fs.readFileSync(file, 'latin1').split('\n');
  const header = lines.find((l) => l.startsWith('%')).slice(1).split('\t');
  const rows = lines.filter((l) => /^[0-9-]/.test(l)).map((l) => l.split('\t').map(Number));
  return { header, rows, col: (name, i) => rows[i][header.indexOf(name)] };
}

test('a board flight: the log alone, no truth and no summary', async () => {
  const { page, errors } = await open(path.join(runs.board, 'report.html'));
  const s = await checkDrawn(page, errors, LOG_PLOTS);
  // Every plot shows its columns, scaled, at the log's own times: rows 0 and 1000 of flight.tsv.
  const log = readLog(path.join(runs.board, 'flight.tsv'));
  const shown = await page.evaluate(() => Object.fromEntries(window.quadReport.plots.map((p) =>
    [p.id, [0, 1000].map((i) => p.u.data.map((col) => col[i]))])));
  assert.deepEqual(Object.keys(shown).sort(), Object.keys(SHOWN).sort());
  for (const [id, series] of Object.entries(SHOWN)) {
    [0, 1000].forEach((row, k) => {
      const [x, ...ys] = shown[id][k];
      assert.ok(Math.abs(x - log.col('Time', row)) < 1e-9, id + ': time ' + x);
      assert.equal(ys.length, series.length, id);
      series.forEach(([name, scale], j) => {
        const want = log.col(name, row) * scale;
        assert.ok(Math.abs(ys[j] - want) <= 1e-6 * Math.max(1, Math.abs(want)), id + ' series ' + j + ' row ' + row +
          ': ' + ys[j] + ', the log has ' + name + ' = ' + log.col(name, row));
      });
    });
  }
  const roll = s.plots.find((p) => p.id === 'attitude-roll');
  assert.deepEqual(roll.series, ['estimate (Quad_Meas_Roll)', 'motion capture', 'setpoint']);
  assert.equal(s.view3d.aircraft[0].source, 'log');
  await checkSlider(page, 0.5);
  assert.deepEqual(errors, []);
});

test('two runs overlaid and aligned at a chosen event', async () => {
  const { page, errors } = await open(runs.compare);
  const s = await checkDrawn(page, errors, [...LOG_PLOTS, 'motors-true']);
  const north = s.plots.find((p) => p.id === 'position-north');
  assert.deepEqual(north.series, ['A: true', 'A: measured (log, heading frame)', 'A: setpoint', 'B: true']);
  assert.equal(s.view3d.aircraft.length, 2);
  const events = ['mission', 'short'].map((r) =>
    JSON.parse(fs.readFileSync(path.join(runs[r], 'summary.json'), 'utf8')).phases);
  // Aligned at take-off as written; then at the hand-over, chosen on the page.
  assert.deepEqual(s.offsets, events.map((p) => p.take_off));
  await page.selectOption('#align', 'hand-over');
  const handOver = await pageState(page);
  assert.deepEqual(handOver.offsets, events.map((p) => p.automatic[0].from));
  const x0 = await page.evaluate(() => window.quadReport.plots.find((p) => p.id === 'position-north').u.data[0][0]);
  // Both runs' truth starts at power-up: the earlier of the two, shifted, comes first.
  assert.ok(Math.abs(x0 + Math.max(...handOver.offsets)) < 1e-6, 'data starts at ' + x0);
  await checkSlider(page, 0.7);
  assert.deepEqual(errors, []);
});
