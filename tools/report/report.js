// The flight report's page: reads the flights the writer embedded, draws one uPlot chart per column
// group (all on one time axis: zoom one and the others follow, the cursor and the time slider move
// in all of them) and the 3D view of the path with three.js. window.quadReport holds the page's
// state, for a reader's console and for the browser test.
(function () {
  'use strict';

  const DEG = 180 / Math.PI;
  const t0 = performance.now();
  const data = JSON.parse(document.getElementById('flight-data').textContent);
  const flights = data.flights;
  const multi = flights.length > 1;
  const state = {
    ready: false, error: null, align: data.align, t: null, plots: [], offsets: [],
    view3d: { drawn: false, frames: 0, error: null, aircraft: [] },
  };
  window.quadReport = state;
  // Milliseconds of each stage of loading, from the script's start (and navigation's, 'total').
  state.timings = {};
  const mark = (name) => { state.timings[name] = Math.round(performance.now() - t0); };

  const ROLE = {
    true: { color: '#111', width: 1.4, dash: [] },
    est: { color: '#1f77b4', width: 1, dash: [] },
    mocap: { color: '#17becf', width: 1, dash: [2, 2] },
    set: { color: '#d62728', width: 1.2, dash: [6, 3] },
    out: { color: '#2ca02c', width: 1, dash: [] },
  };
  const MOTOR = ['#1f77b4', '#ff7f0e', '#2ca02c', '#9467bd'];
  const MOTOR_DASH = [[], [6, 3], [2, 2], [8, 2, 2, 2]];
  const RUN = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#e377c2'];
  const BAND = {
    gate: 'rgba(120,120,120,0.13)', manual: 'rgba(255,150,40,0.12)',
    automatic: 'rgba(40,170,70,0.12)', kill: 'rgba(220,40,40,0.16)', dump: 'rgba(90,90,220,0.10)',
  };
  const runLetter = (k) => String.fromCharCode(65 + k);

  // ---- the flights' columns ----
  function unpack(b64, Type) {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new Type(bytes.buffer);
  }
  for (const f of flights) {
    for (const src of ['log', 'truth']) {
      const s = f[src];
      if (!s) continue;
      s.time = unpack(s.t, Float64Array);
      s.values = {};
      for (const [name, b64] of Object.entries(s.cols)) s.values[name] = unpack(b64, Float32Array);
      // Where the log jumps (manual flight left no rows) the line breaks: one null sample there.
      s.breaks = [];
      if (src === 'log') {
        for (let i = 1; i < s.time.length; i++) if (s.time[i] - s.time[i - 1] > 0.02) s.breaks.push(i);
      }
    }
  }
  mark('decoded');
  function has(f, src, col) { return !!(f[src] && f[src].values[col]); }
  function offsetOf(f) {
    if (state.align === 'none') return 0;
    const v = f.events[state.align];
    return typeof v === 'number' ? v : 0;
  }
  // [x, y...] of one flight's source for the given columns, on the aligned time axis.
  function table(f, src, cols) {
    const s = f[src];
    const off = offsetOf(f);
    const n = s.time.length + s.breaks.length;
    const x = new Array(n);
    const ys = cols.map(() => new Array(n));
    let b = 0, j = 0;
    for (let i = 0; i < s.time.length; i++, j++) {
      if (b < s.breaks.length && s.breaks[b] === i) {
        x[j] = (s.time[i - 1] + s.time[i]) / 2 - off;
        for (const y of ys) y[j] = null;
        j++; b++;
      }
      x[j] = s.time[i] - off;
      for (let c = 0; c < cols.length; c++) {
        const v = s.values[cols[c].col][i] * cols[c].scale;
        ys[c][j] = Number.isFinite(v) ? v : null;
      }
    }
    return [x, ...ys];
  }

  // ---- what is plotted ----
  const S = (src, col, label, role, scale = 1, extra = {}) => ({ src, col, label, role, scale, ...extra });
  function sections() {
    const att = (axis, est, mocap, sp) => ({
      id: 'attitude-' + axis, title: axis + ' [deg]', series: [
        S('truth', axis, 'true', 'true', DEG), S('log', est, 'estimate (' + est + ')', 'est', DEG),
        S('log', mocap, 'motion capture', 'mocap', DEG), S('log', sp, 'setpoint', 'set', DEG)],
    });
    const rate = (axis, body, est, sp) => ({
      id: 'rate-' + axis, title: axis + ' rate [deg/s]', series: [
        S('truth', body, 'true body rate ' + body, 'true', DEG), S('log', est, 'estimate (' + est + ')', 'est', DEG),
        S('log', sp, 'setpoint', 'set', DEG)],
    });
    const pos = (axis, truthCol, meas, sp, label) => ({
      id: 'position-' + axis, title: label, series: [
        S('truth', truthCol, 'true', 'true'), S('log', meas, 'measured (log, heading frame)', 'est'),
        S('log', sp, 'setpoint', 'set')],
    });
    const controllers = data.controllers.map(([label, input, sp, out, unit]) => {
      const scale = unit.startsWith('rad') ? DEG : 1;
      const u = unit.replace('rad', 'deg');
      const id = out.toLowerCase();
      return [
        { id: 'controller-' + id + '-in', title: label + ': input and setpoint [' + u + ']', series: [
          S('log', input, 'input (' + input + ')', 'est', scale), S('log', sp, 'setpoint (' + sp + ')', 'set', scale)] },
        { id: 'controller-' + id + '-out', title: label + ': output ' + out, series: [
          S('log', out, 'output', 'out')] },
      ];
    });
    return [
      { title: 'Attitude and its setpoints', panels: [
        att('roll', 'Quad_Meas_Roll', 'Cam_Meas_Roll', 'Roll_setpoint'),
        att('pitch', 'Quad_Meas_Pitch', 'Cam_Meas_Pitch', 'Pitch_setpoint'),
        att('yaw', 'Cam_Meas_Yaw', 'Cam_Meas_Yaw', 'Yaw_setpoint')] },
      { title: 'Rates and rate setpoints', panels: [
        rate('roll', 'p', 'roll_velocity', 'Roll_vel_setpoint'),
        rate('pitch', 'q', 'pitch_velocity', 'Pitch_vel_setpoint'),
        rate('yaw', 'r', 'yaw_velocity', 'Yaw_vel_setpoint')] },
      { title: 'Controllers: each output beside its input and setpoint', pairs: controllers },
      { title: 'Position and altitude with their setpoints', panels: [
        pos('north', 'north', 'X_Current_Position', 'X_setpoint', 'north (x) [m]'),
        pos('east', 'east', 'Y_Current_Position', 'Y_setpoint', 'east (y) [m]'),
        pos('alt', 'alt', 'Z_Current_Position', 'Z_setpoint', 'altitude [m]')] },
      { title: 'Motor pulses', panels: [
        { id: 'motors-log', title: 'motor pulses as logged [us]', series: [0, 1, 2, 3].map((m) =>
          S('log', 'Motor_' + m, 'motor ' + m, 'motor', 0.01, { motor: m })) },
        { id: 'motors-true', title: 'motor pulses as the ESCs take them (true) [us]', series: [0, 1, 2, 3].map((m) =>
          S('truth', 'pulse' + m + '_us', 'motor ' + m, 'motor', 1, { motor: m })) }] },
      { title: 'Loop period', panels: [
        { id: 'loop-period', title: 'logged loop period [ms] (the log has 0.1 ms steps)', series: [
          S('log', 'LoopPeriod', 'loop period', 'est', 1000)] }] },
    ];
  }

  function style(sp, k) {
    if (sp.role === 'motor') {
      return multi ? { stroke: RUN[k % RUN.length], dash: MOTOR_DASH[sp.motor], width: 1 }
                   : { stroke: MOTOR[sp.motor], dash: [], width: 1 };
    }
    const r = ROLE[sp.role];
    return { stroke: multi ? RUN[k % RUN.length] : r.color, dash: r.dash, width: r.width };
  }

  // The series of one panel that some flight has, grouped by flight and source.
  function panelSeries(panel) {
    const groups = [];
    flights.forEach((f, k) => {
      for (const src of ['truth', 'log']) {
        const cols = panel.series.filter((sp) => sp.src === src && has(f, src, sp.col));
        if (cols.length) groups.push({ f, k, src, cols });
      }
    });
    return groups;
  }
  function panelData(groups) {
    const tables = groups.map((g) => table(g.f, g.src, g.cols));
    return tables.length === 1 ? tables[0] : uPlot.join(tables);
  }

  // ---- drawing ----
  function drawBands(u) {
    const ctx = u.ctx;
    const { top, height } = u.bbox;
    ctx.save();
    // The first flight's phases; its commands and every other flight's, as dashed lines.
    const f0 = flights[0];
    const off0 = offsetOf(f0);
    for (const [kind, a, b] of f0.bands) {
      const x0 = u.valToPos(a - off0, 'x', true), x1 = u.valToPos(b - off0, 'x', true);
      const l = Math.max(x0, u.bbox.left), r = Math.min(x1, u.bbox.left + u.bbox.width);
      if (r <= l) continue;
      ctx.fillStyle = BAND[kind] || 'rgba(0,0,0,0.05)';
      ctx.fillRect(l, top, r - l, height);
    }
    eachCommandInView(u, (c, x, color) => {
      ctx.strokeStyle = color;
      ctx.setLineDash([4, 3]);
      ctx.lineWidth = 1;
      ctx.beginPath(); ctx.moveTo(x, top); ctx.lineTo(x, top + height); ctx.stroke();
    });
    ctx.restore();
  }
  // Every flight's ground commands that fall inside the plot: fn(command, x in pixels, its colour,
  // the flight's index).
  function eachCommandInView(u, fn) {
    flights.forEach((f, k) => {
      const off = offsetOf(f);
      for (const c of f.commands) {
        const x = u.valToPos(c.t - off, 'x', true);
        if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
        fn(c, x, multi ? RUN[k % RUN.length] : '#8e44ad', k);
      }
    });
  }
  // Each command and what came back, along its line, over the series.
  function drawCommandLabels(u) {
    const ctx = u.ctx;
    const { top, height } = u.bbox;
    eachCommandInView(u, (c, x, color, k) => {
      ctx.save();
      ctx.translate(x + 3 * devicePixelRatio, top + 3 * devicePixelRatio);
      ctx.rotate(-Math.PI / 2);
      ctx.fillStyle = color;
      ctx.font = Math.round(10 * devicePixelRatio) + 'px sans-serif';
      ctx.textBaseline = 'top';
      const said = c.response || c.state;
      const full = (multi ? runLetter(k) + ': ' : '') + c.command + (said ? ': ' + said : '');
      const room = height - 6 * devicePixelRatio;
      let text = full;
      while (text.length > 4 && ctx.measureText(text + '…').width > room) text = text.slice(0, -1);
      ctx.fillText(text === full ? full : text + '…', 0, 0);
      ctx.restore();
    });
  }
  function drawPlayhead(u) {
    if (state.t === null) return;
    const x = u.valToPos(state.t, 'x', true);
    if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) return;
    const ctx = u.ctx;
    ctx.save();
    ctx.strokeStyle = 'rgba(0,0,0,0.7)';
    ctx.lineWidth = 1.5 * devicePixelRatio;
    ctx.setLineDash([]);
    ctx.beginPath(); ctx.moveTo(x, u.bbox.top); ctx.lineTo(x, u.bbox.top + u.bbox.height); ctx.stroke();
    ctx.restore();
  }

  let syncing = false;
  function onScale(u, key) {
    if (key !== 'x' || syncing) return;
    syncing = true;
    const { min, max } = u.scales.x;
    for (const p of state.plots) if (p.u !== u) p.u.setScale('x', { min, max });
    syncing = false;
  }

  const cursorSync = uPlot.sync('flight');
  // Makes the panel's box now and its chart once the layout has given the box its width.
  function makePanel(container, panel) {
    const groups = panelSeries(panel);
    if (!groups.length) return null;
    const box = document.createElement('div');
    box.className = 'panel';
    box.id = panel.id;
    const title = document.createElement('div');
    title.className = 'title';
    title.textContent = panel.title;
    box.appendChild(title);
    container.appendChild(box);
    return () => makePlot(box, panel, groups);
  }
  function makePlot(box, panel, groups) {
    const series = [{ label: 'time [s]', value: (u, v) => (v == null ? '—' : v.toFixed(3)) }];
    for (const g of groups) {
      for (const sp of g.cols) {
        const st = style(sp, g.k);
        series.push({
          label: (multi ? runLetter(g.k) + ': ' : '') + sp.label,
          stroke: st.stroke, dash: st.dash, width: st.width, spanGaps: false,
          points: { show: false },
          value: (u, v) => (v == null ? '—' : v.toPrecision(5)),
        });
      }
    }
    const entry = { id: panel.id, u: null, box, groups, drawn: 0 };
    const counted = () => { entry.drawn++; };
    entry.u = new uPlot({
      width: plotWidth(box), height: 190, series,
      scales: { x: { time: false } },
      axes: [{ size: 30 }, { size: 56 }],
      cursor: { y: false, sync: { key: cursorSync.key, setSeries: false }, drag: { x: true, y: false } },
      legend: { live: true },
      hooks: { drawClear: [drawBands], draw: [drawCommandLabels, drawPlayhead, counted], setScale: [onScale] },
    }, panelData(groups), box);
    state.plots.push(entry);
    return entry;
  }
  const plotWidth = (box) => Math.max(280, Math.floor(box.getBoundingClientRect().width) - 4);

  // ---- controls: alignment, time slider, play ----
  function extent() {
    let lo = Infinity, hi = -Infinity, end = -Infinity;
    for (const f of flights) {
      const off = offsetOf(f);
      for (const src of ['log', 'truth']) {
        const s = f[src];
        if (!s || !s.time.length) continue;
        lo = Math.min(lo, s.time[0] - off);
        hi = Math.max(hi, s.time[s.time.length - 1] - off);
      }
      end = Math.max(end, f.end - off);
    }
    if (!Number.isFinite(lo)) { lo = 0; hi = 1; }
    return { lo, hi, end: Math.min(hi, Number.isFinite(end) ? end : hi) };
  }
  let range = null;
  const controls = document.getElementById('controls');
  function control(html) {
    const span = document.createElement('span');
    span.innerHTML = html;
    controls.appendChild(span);
    return span;
  }
  function setTime(t) {
    state.t = Math.min(range.hi, Math.max(range.lo, t));
    const slider = document.getElementById('slider');
    if (Number(slider.value) !== state.t) slider.value = String(state.t);
    document.getElementById('time-readout').textContent = 't = ' + state.t.toFixed(3) + ' s';
    for (const p of state.plots) {
      const u = p.u;
      const left = u.valToPos(state.t, 'x');
      u.setCursor({ left, top: u.bbox.height / devicePixelRatio / 2 }, false);
      u.redraw(false, false);
    }
    view3d.update();
  }
  function rebuild() {
    range = extent();
    state.offsets = flights.map(offsetOf);
    const slider = document.getElementById('slider');
    slider.min = String(range.lo);
    slider.max = String(range.hi);
    for (const p of state.plots) p.u.setData(panelData(p.groups), false);
    zoom(range.lo, range.end);
    view3d.rebuild();
    setTime(state.t === null ? range.lo : state.t);
  }
  function zoom(min, max) {
    syncing = true;
    for (const p of state.plots) p.u.setScale('x', { min, max });
    syncing = false;
  }
  let playing = null;
  function play(button) {
    if (playing) { cancelAnimationFrame(playing.frame); playing = null; button.textContent = 'play'; return; }
    button.textContent = 'pause';
    let last = performance.now();
    const step = (now) => {
      const speed = Number(document.getElementById('speed').value);
      const t = state.t + (now - last) / 1000 * speed;
      last = now;
      setTime(t >= range.hi ? range.lo : t);
      playing.frame = requestAnimationFrame(step);
    };
    playing = { frame: requestAnimationFrame(step) };
  }
  function buildControls() {
    control('<label>time <input id="slider" type="range" step="0.005"></label> ' +
            '<span id="time-readout"></span>');
    const p = control('<button id="play">play</button> <select id="speed">' +
      '<option value="1">1x</option><option value="2">2x</option><option value="5" selected>5x</option>' +
      '<option value="10">10x</option></select>');
    p.querySelector('#play').addEventListener('click', (e) => play(e.target));
    const z = control('<button id="zoom-flight">the flight</button> <button id="zoom-all">whole run</button>');
    z.querySelector('#zoom-flight').addEventListener('click', () => zoom(range.lo, range.end));
    z.querySelector('#zoom-all').addEventListener('click', () => zoom(range.lo, range.hi));
    if (multi) {
      const options = ['none'].concat(data.events).map((e) =>
        '<option value="' + e + '"' + (e === state.align ? ' selected' : '') + '>' +
        (e === 'none' ? 'own time' : e) + '</option>').join('');
      const a = control('<label>align at <select id="align">' + options + '</select></label>' +
                        ' <span id="align-note" class="missing"></span>');
      a.querySelector('#align').addEventListener('change', (e) => { state.align = e.target.value; alignNote(); rebuild(); });
    }
    document.getElementById('slider').addEventListener('input', (e) => setTime(Number(e.target.value)));
  }
  function alignNote() {
    const el = document.getElementById('align-note');
    if (!el) return;
    const lacking = flights.map((f, k) => (state.align !== 'none' && typeof f.events[state.align] !== 'number')
      ? runLetter(k) : null).filter(Boolean);
    el.textContent = lacking.length ? '(' + lacking.join(', ') + ': no ' + state.align + ', own time kept)' : '';
  }

  // ---- the 3D view ----
  const view3d = { update() {}, rebuild() {} };
  function pathOf(f) {
    // The true path when there is one, else the logged measurement (its x, y are in the heading frame).
    if (f.truth && f.truth.values.north) {
      const v = f.truth.values;
      return { src: 'truth', time: f.truth.time, n: v.north, e: v.east, a: v.alt, roll: v.roll, pitch: v.pitch, yaw: v.yaw };
    }
    if (f.log) {
      const v = f.log.values;
      return { src: 'log', time: f.log.time, n: v.X_Current_Position, e: v.Y_Current_Position, a: v.Z_Current_Position,
               roll: v.Quad_Meas_Roll, pitch: v.Quad_Meas_Pitch, yaw: v.Cam_Meas_Yaw };
    }
    return null;
  }
  function indexAt(time, t) {
    let lo = 0, hi = time.length - 1;
    if (t <= time[0]) return 0;
    if (t >= time[hi]) return hi;
    while (hi - lo > 1) { const mid = (lo + hi) >> 1; if (time[mid] <= t) lo = mid; else hi = mid; }
    return lo;
  }
  async function build3d(THREE) {
    const canvas = document.getElementById('view3d');
    const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    renderer.setPixelRatio(devicePixelRatio);
    const scene = new THREE.Scene();
    scene.background = new THREE.Color(0xeef2f6);
    const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 500);
    camera.up.set(0, 0, 1);  // z up: the scene is north, west, up
    scene.add(new THREE.AmbientLight(0xffffff, 0.7));
    const sun = new THREE.DirectionalLight(0xffffff, 0.9);
    sun.position.set(3, 2, 6);
    scene.add(sun);
    const grid = new THREE.GridHelper(10, 20, 0x888888, 0xcccccc);
    grid.rotation.x = Math.PI / 2;
    scene.add(grid);
    // North (red) and east (green) on the ground.
    const axis = (x, y, color) => {
      const g = new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(0, 0, 0.001), new THREE.Vector3(x, y, 0.001)]);
      scene.add(new THREE.Line(g, new THREE.LineBasicMaterial({ color })));
    };
    axis(1, 0, 0xcc0000);
    axis(0, -1, 0x00aa00);
    const paths = [];
    const bounds = new THREE.Box3();
    function aircraft(color) {
      const body = new THREE.Group();
      const arm = new THREE.MeshLambertMaterial({ color: 0x333333 });
      for (const ang of [Math.PI / 4, -Math.PI / 4]) {
        const m = new THREE.Mesh(new THREE.BoxGeometry(0.5, 0.03, 0.02), arm);
        m.rotation.z = ang;
        body.add(m);
      }
      const rotorMat = [new THREE.MeshLambertMaterial({ color: 0xd62728 }), new THREE.MeshLambertMaterial({ color })];
      for (const [x, y] of [[1, 1], [1, -1], [-1, 1], [-1, -1]]) {
        const r = new THREE.Mesh(new THREE.CylinderGeometry(0.08, 0.08, 0.01, 24), rotorMat[x > 0 ? 0 : 1]);
        r.rotation.x = Math.PI / 2;
        r.position.set(0.177 * x, 0.177 * y, 0.02);
        body.add(r);
      }
      const nose = new THREE.Mesh(new THREE.ConeGeometry(0.03, 0.1, 12), rotorMat[0]);
      nose.rotation.z = -Math.PI / 2;
      nose.position.set(0.08, 0, 0.02);
      body.add(nose);
      return body;
    }
    function rebuildPaths() {
      for (const p of paths) { scene.remove(p.whole); scene.remove(p.flown); scene.remove(p.body); }
      paths.length = 0;
      bounds.makeEmpty();
      flights.forEach((f, k) => {
        const path = pathOf(f);
        if (!path) return;
        const n = path.time.length;
        const pos = new Float32Array(n * 3);
        for (let i = 0; i < n; i++) { pos[3 * i] = path.n[i]; pos[3 * i + 1] = -path.e[i]; pos[3 * i + 2] = path.a[i]; }
        const geom = new THREE.BufferGeometry();
        geom.setAttribute('position', new THREE.BufferAttribute(pos, 3));
        const color = multi ? RUN[k % RUN.length] : '#1f77b4';
        const whole = new THREE.Line(geom, new THREE.LineBasicMaterial({ color, transparent: true, opacity: 0.25 }));
        const flown = new THREE.Line(geom.clone(), new THREE.LineBasicMaterial({ color }));
        const body = aircraft(new THREE.Color(color));
        scene.add(whole, flown, body);
        geom.computeBoundingBox();
        bounds.union(geom.boundingBox);
        paths.push({ f, path, whole, flown, body });
      });
      bounds.expandByPoint(new THREE.Vector3(0, 0, 0));
    }
    const orbit = { az: -2.3, el: 0.45, dist: 4, target: new THREE.Vector3() };
    function frame() {
      const size = bounds.getSize(new THREE.Vector3());
      bounds.getCenter(orbit.target);
      orbit.dist = Math.max(2.5, 1.8 * Math.max(size.x, size.y, size.z));
    }
    function render() {
      const w = canvas.clientWidth, h = canvas.clientHeight;
      if (canvas.width !== Math.round(w * devicePixelRatio) || canvas.height !== Math.round(h * devicePixelRatio)) {
        renderer.setSize(w, h, false);
        camera.aspect = w / Math.max(1, h);
        camera.updateProjectionMatrix();
      }
      const c = Math.cos(orbit.el);
      camera.position.set(orbit.target.x + orbit.dist * c * Math.cos(orbit.az),
                          orbit.target.y + orbit.dist * c * Math.sin(orbit.az),
                          orbit.target.z + orbit.dist * Math.sin(orbit.el));
      camera.lookAt(orbit.target);
      renderer.render(scene, camera);
      state.view3d.frames++;
      state.view3d.drawn = true;
    }
    const euler = new THREE.Euler();
    view3d.update = () => {
      state.view3d.aircraft = [];
      for (const p of paths) {
        const t = state.t + offsetOf(p.f);
        const i = indexAt(p.path.time, t);
        p.body.position.set(p.path.n[i], -p.path.e[i], p.path.a[i]);
        // Body axes forward, right, down as north, east, down; in this north-west-up scene pitch and
        // yaw change sign.
        euler.set(p.path.roll[i], -p.path.pitch[i], -p.path.yaw[i], 'ZYX');
        p.body.setRotationFromEuler(euler);
        p.flown.geometry.setDrawRange(0, i + 1);
        // Where the model's nose and left side point, in the scene's north, west, up.
        const forward = new THREE.Vector3(1, 0, 0).applyQuaternion(p.body.quaternion);
        const left = new THREE.Vector3(0, 1, 0).applyQuaternion(p.body.quaternion);
        state.view3d.aircraft.push({ t: p.path.time[i], north: p.body.position.x, west: p.body.position.y,
                                     up: p.body.position.z, forward: forward.toArray(), left: left.toArray(),
                                     source: p.path.src });
      }
      render();
    };
    view3d.rebuild = () => view3d.update();
    let drag = null;
    canvas.addEventListener('pointerdown', (e) => { drag = { x: e.clientX, y: e.clientY }; canvas.setPointerCapture(e.pointerId); });
    canvas.addEventListener('pointerup', () => { drag = null; });
    canvas.addEventListener('pointermove', (e) => {
      if (!drag) return;
      orbit.az -= (e.clientX - drag.x) * 0.01;
      orbit.el = Math.min(1.5, Math.max(-0.2, orbit.el + (e.clientY - drag.y) * 0.01));
      drag = { x: e.clientX, y: e.clientY };
      render();
    });
    canvas.addEventListener('wheel', (e) => { e.preventDefault(); orbit.dist *= Math.exp(e.deltaY * 0.001); render(); }, { passive: false });
    window.addEventListener('resize', render);
    rebuildPaths();
    frame();
  }

  // ---- tables ----
  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function flightsTable(main) {
    main.appendChild(el('h2', multi ? 'The flights' : 'The flight'));
    const t = el('table');
    t.id = 'flights';
    const head = el('tr');
    for (const h of ['', 'flight', 'folder', 'time axis', 'take-off', 'hand-over', 'first command']) head.appendChild(el('th', h));
    t.appendChild(head);
    flights.forEach((f, k) => {
      const tr = el('tr');
      const key = el('td', runLetter(k));
      if (multi) key.style.color = RUN[k % RUN.length];
      tr.appendChild(key);
      for (const v of [f.name, f.folder, f.timeLabel]) tr.appendChild(el('td', v));
      for (const e of data.events) tr.appendChild(el('td', typeof f.events[e] === 'number' ? f.events[e].toFixed(3) + ' s' : '—', 'num'));
      t.appendChild(tr);
    });
    main.appendChild(t);
    const key = el('div', undefined, 'legend-key');
    for (const [kind, color] of Object.entries(BAND)) {
      const s = el('span');
      const sw = el('span', undefined, 'swatch');
      sw.style.background = color.replace(/0\.\d+\)$/, '0.5)');
      s.appendChild(sw);
      s.appendChild(document.createTextNode(kind));
      key.appendChild(s);
    }
    const c = el('span', 'dashed lines: ground commands' + (multi ? ' (in the colour of their flight); shading: flight A' : ''));
    key.appendChild(c);
    main.appendChild(key);
  }
  function commandsTable(main) {
    const rows = [];
    flights.forEach((f, k) => f.commands.forEach((c) => rows.push({ k, c, f })));
    main.appendChild(el('h2', 'Ground commands and their responses'));
    if (!rows.length) { main.appendChild(el('p', 'No ground commands recorded for ' + (multi ? 'these flights.' : 'this flight.'), 'missing')); return; }
    const t = el('table');
    t.id = 'commands';
    const head = el('tr');
    for (const h of ['flight', 'sent at [s]', 'command', 'state', 'ack after [ms]', 'response']) head.appendChild(el('th', h));
    t.appendChild(head);
    for (const { k, c } of rows) {
      const tr = el('tr');
      tr.appendChild(el('td', runLetter(k)));
      tr.appendChild(el('td', c.t.toFixed(3), 'num'));
      tr.appendChild(el('td', c.command));
      tr.appendChild(el('td', c.state));
      tr.appendChild(el('td', c.ack_ms == null ? '—' : c.ack_ms.toFixed(1), 'num'));
      tr.appendChild(el('td', c.response || '—'));
      t.appendChild(tr);
    }
    main.appendChild(t);
  }
  function summaryTable(main) {
    main.appendChild(el('h2', 'Summary figures'));
    const keys = [];
    const seen = new Map();
    const values = flights.map((f) => new Map(f.figures));
    for (const f of flights) for (const [k] of f.figures) if (!seen.has(k)) { seen.set(k, true); keys.push(k); }
    const t = el('table');
    t.id = 'summary';
    const head = el('tr');
    head.appendChild(el('th', 'figure'));
    flights.forEach((f, k) => head.appendChild(el('th', multi ? runLetter(k) : 'value')));
    t.appendChild(head);
    for (const key of keys) {
      const tr = el('tr');
      tr.appendChild(el('td', key));
      for (const v of values) tr.appendChild(el('td', v.has(key) ? v.get(key) : '—', 'num'));
      t.appendChild(tr);
    }
    main.appendChild(t);
  }

  // ---- the page ----
  async function start() {
    const main = document.getElementById('report');
    document.getElementById('loading').remove();
    buildControls();
    alignNote();
    flightsTable(main);
    range = extent();
    state.offsets = flights.map(offsetOf);
    // The 3D view first, so that it sits above the long list of plots.
    main.appendChild(el('h2', '3D view of the flight path'));
    const box3 = el('div');
    box3.id = 'view3d-box';
    const canvas = el('canvas');
    canvas.id = 'view3d';
    const note = el('div', '', 'missing');
    note.id = 'view3d-note';
    box3.appendChild(canvas);
    box3.appendChild(note);
    main.appendChild(box3);
    const anyTruth = flights.some((f) => f.truth);
    note.textContent = (anyTruth ? 'The true path (truth.csv)' : 'The path as the log measured it (heading frame; no truth.csv)') +
      '; the aircraft at the slider\'s time, red rotors at the front. Drag to turn, wheel to zoom.';
    const sectionsMade = [];
    for (const sec of sections()) {
      main.appendChild(el('h2', sec.title));
      const grid = el('div', undefined, 'grid');
      main.appendChild(grid);
      const pending = [];
      if (sec.pairs) {
        grid.style.gridTemplateColumns = '1fr';
        for (const pair of sec.pairs) {
          const row = el('div', undefined, 'pair');
          grid.appendChild(row);
          const made = pair.map((p) => makePanel(row, p)).filter(Boolean);
          if (!made.length) row.remove();
          pending.push(...made);
        }
      } else {
        for (const p of sec.panels) {
          const make = makePanel(grid, p);
          if (make) pending.push(make);
        }
      }
      if (!pending.length) grid.appendChild(el('p', 'Nothing of this in ' + (multi ? 'these flights' : 'this flight') + '.', 'missing'));
      sectionsMade.push(pending);
    }
    // Every box has its place now: the charts take their widths from them.
    for (const pending of sectionsMade) for (const make of pending) make();
    mark('plots');
    commandsTable(main);
    summaryTable(main);
    window.addEventListener('resize', () => {
      for (const p of state.plots) p.u.setSize({ width: plotWidth(p.box), height: 190 });
    });
    const slider = document.getElementById('slider');
    slider.min = String(range.lo);
    slider.max = String(range.hi);
    zoom(range.lo, range.end);
    await new Promise((resolve) => setTimeout(resolve, 0));
    mark('charts');
    try {
      const src = document.getElementById('three-module').textContent;
      const url = URL.createObjectURL(new Blob([src], { type: 'text/javascript' }));
      const THREE = await import(url);
      URL.revokeObjectURL(url);
      mark('three');
      await build3d(THREE);
    } catch (e) {
      state.view3d.error = String(e && e.message || e);
      note.textContent = 'No 3D view in this browser: ' + state.view3d.error;
      canvas.remove();
      console.warn('3D view:', e);
    }
    mark('view3d');
    view3d.rebuild();
    mark('first3d');
    setTime(range.lo);
    mark('ready');
    state.timings.total = Math.round(performance.now());
    state.ready = true;
  }
  start().catch((e) => { state.error = String(e && e.stack || e); console.error(e); });
})();
