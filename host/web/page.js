// The page around the emulated PC: its canvas, keyboard, buttons and asset file. The run loop,
// its pacing, the key table, the scene keys and the screenshot's pictures are the program's
// own (host/common, compiled in); this script only presents, forwards and downloads.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const intro = $('intro');
  const params = new URLSearchParams(location.search);
  const HostAction = { None: 0, Fullscreen: 1, Screenshot: 2, FastForward: 3, Pause: 4, Quit: 5, Next: 6, Previous: 7 };

  // What the tests and the benchmark read.
  const state = window.neonlagoon = {
    started: false, ended: false, exitCode: null, scene: -1, width: 0, height: 0, presents: 0,
    firstFrameMs: null, busyMs: 0, presentMs: 0, refreshes: 0, messages: [], screenshots: [],
    canvasChecks: 0, canvasMismatches: 0,  // test runs: canvases read back against the picture
    virtualSeconds: () => (mod ? mod._nl_virtual_seconds() : 0),
    // The refresh mapping: frames presented, dropped, and the most dropped in a row.
    pacing: () => (mod ? { presented: mod._nl_frames_presented(), dropped: mod._nl_frames_dropped(), longestDropRun: mod._nl_longest_drop_run() } : null),
    // SHA-256 of the asset file the show reads, in hex.
    assetDigest: async () => {
      const bytes = mod.FS.readFile('/neonlago.dat');
      const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return Array.from(d, (b) => b.toString(16).padStart(2, '0')).join('');
    },
    build: null,  // the program's build: 'neonlagoon-jspi' or 'neonlagoon'
    frameHashes: () => (mod ? mod.UTF8ToString(mod._nl_hash_lines()) : ''),
    presentedHashes: () => (mod ? mod.UTF8ToString(mod._nl_presented_lines()) : ''),
  };

  let mod = null;              // the compiled program, once loaded
  let assetBytes = null;       // the asset file to run with (the default one, or the user's)
  let assetName = 'neonlago.dat';
  let starting = false;
  const keyQueue = [];
  let resumeRefresh = null;
  let busySince = 0;
  let image = null;            // the ImageData over the program's picture

  // --- messages ---------------------------------------------------------------------------------
  function status(text) { $('status').textContent = text; }
  function message(text) {
    $('message').textContent = text;
    status(text);
    state.messages.push(text);
  }

  // --- the picture: the raster in the 4:3 area, crisp at any size --------------------------------
  // The canvas holds the raster prescaled by integers (nearest); the browser scales it linearly
  // to the area's exact size (sharp-bilinear; a plain integer scale where the area is a multiple).
  const ctx = canvas.getContext('2d', { alpha: false });
  const raster = document.createElement('canvas');
  const rasterCtx = raster.getContext('2d', { alpha: false });
  const stage = $('stage');

  // The canvas's size and place follow the stage and the raster: worked out again only when
  // either changes, not at every frame.
  let placed = '';
  // area: the raster's pixels [x, y, w, h] that changed since the last draw (all when absent,
  // or when the canvas was placed anew).
  function draw(area) {
    if (!mod || !state.width) return;
    const dpr = window.devicePixelRatio || 1;
    const key = `${stageW}x${stageH}@${dpr}:${raster.width}x${raster.height}`;
    if (key !== placed) {
      const fit = mod._nl_fit(Math.round(stageW * dpr), Math.round(stageH * dpr));
      const [x, y, w, h] = [0, 1, 2, 3].map((i) => mod.HEAP32[(fit >> 2) + i]);
      if (w <= 0 || h <= 0) return;
      const k = mod._nl_prescale(raster.width, raster.height, w, h);
      canvas.width = raster.width * (k & 0xFFFF);
      canvas.height = raster.height * (k >>> 16);
      canvas.setAttribute('style', `left:${x / dpr}px;top:${y / dpr}px;width:${w / dpr}px;height:${h / dpr}px`);
      ctx.imageSmoothingEnabled = false;
      placed = key;
      area = null;
    }
    if (area) {
      // The prescale is by integers: the changed pixels land on whole canvas pixels.
      const kx = canvas.width / raster.width, ky = canvas.height / raster.height;
      const [x, y, w, h] = area;
      ctx.drawImage(raster, x, y, w, h, x * kx, y * ky, w * kx, h * ky);
    } else {
      ctx.drawImage(raster, 0, 0, canvas.width, canvas.height);
    }
  }
  // With frame hashes (a test run) every 16th picture drawn is read back from both canvases, by
  // a copy on a canvas of its own, and compared with the program's picture scaled by the
  // canvas's integers: the changed areas must add up to the whole picture.
  const check = params.has('hashes') ? document.createElement('canvas') : null;
  const checkCtx = check ? check.getContext('2d', { alpha: false, willReadFrequently: true }) : null;
  let draws = 0;
  function checkPicture() {
    if (draws++ % 16 !== 0 || !image) return;
    const want = image.data, w = raster.width, h = raster.height;
    const readBack = (from) => {
      check.width = from.width;
      check.height = from.height;
      checkCtx.drawImage(from, 0, 0);
      return checkCtx.getImageData(0, 0, from.width, from.height).data;
    };
    const kx = canvas.width / w, ky = canvas.height / h;
    for (const [from, sx, sy] of [[raster, 1, 1], [canvas, kx, ky]]) {
      const got = readBack(from);
      let bad = false;
      for (let Y = 0; Y < from.height && !bad; Y++) {
        const row = Math.floor(Y / sy) * w;
        for (let X = 0; X < from.width; X++) {
          const i = 4 * (row + Math.floor(X / sx)), j = 4 * (Y * from.width + X);
          if (got[j] !== want[i] || got[j + 1] !== want[i + 1] || got[j + 2] !== want[i + 2]) { bad = true; break; }
        }
      }
      state.canvasChecks++;
      if (bad) state.canvasMismatches++;
    }
  }

  let stageW = stage.clientWidth, stageH = stage.clientHeight;
  new ResizeObserver(() => {
    stageW = stage.clientWidth;
    stageH = stage.clientHeight;
    draw();
  }).observe(stage);

  // --- the program's side -----------------------------------------------------------------------
  const hooks = {
    nlNextRefresh() {
      state.busyMs += performance.now() - busySince;
      return new Promise((resolve) => {
        resumeRefresh = resolve;
        requestAnimationFrame((frameTime) => {
          busySince = performance.now();
          state.refreshes++;
          resumeRefresh = null;
          resolve(frameTime);
        });
      });
    },
    nlPresent(ptr, w, h, x, y, dw, dh) {
      const t0 = performance.now();
      let area = [x, y, dw, dh];
      if (raster.width !== w || raster.height !== h) {
        raster.width = w;
        raster.height = h;
        area = null;
      }
      // A view of the program's picture (made again when the memory grew or the picture moved).
      if (!image || image.data.buffer !== mod.HEAPU8.buffer || image.data.byteOffset !== ptr || image.width !== w || image.height !== h) {
        image = new ImageData(new Uint8ClampedArray(mod.HEAPU8.buffer, ptr, w * h * 4), w, h);
      }
      if (area) rasterCtx.putImageData(image, 0, 0, x, y, dw, dh);
      else rasterCtx.putImageData(image, 0, 0);
      state.width = w;
      state.height = h;
      state.presents++;
      if (state.firstFrameMs === null) state.firstFrameMs = performance.now();
      draw(area);
      if (check) checkPicture();
      state.presentMs += performance.now() - t0;
    },
    nlTakeKey() { return keyQueue.length ? keyQueue.shift() : -1; },
    nlStatus(text) { status(text); },
    nlPrompt(question, escape) { showTouch(question, escape); },
    nlScene(n) { state.scene = n; },
    print() {},  // the console mirror: the text is on the canvas
    printErr(text) { message(text.replace(/^neonlagoon: /, '')); },
  };

  // The program: built for JavaScript promise integration where the browser has it (the program
  // is suspended at its wait for a refresh, at full speed), the Asyncify build elsewhere; only
  // the one used is fetched. jspi=0 takes the Asyncify build anyway.
  const jspi = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function' &&
    params.get('jspi') !== '0';
  const build = state.build = jspi ? 'neonlagoon-jspi' : 'neonlagoon';
  if (jspi) {
    hooks.instantiateWasm = (imports, receive) => {
      imports.env.nl_js_next_refresh = new WebAssembly.Suspending(imports.env.nl_js_next_refresh);
      (async () => {
        const response = await fetch(`${build}.wasm`);
        if (!response.ok) throw new Error(`${build}.wasm: ${response.status} ${response.statusText}`);
        // A server that does not say application/wasm gets the bytes compiled whole.
        const { instance, module } = response.headers.get('Content-Type') === 'application/wasm'
          ? await WebAssembly.instantiateStreaming(response, imports)
          : await WebAssembly.instantiate(await response.arrayBuffer(), imports);
        receive(instance, module);
      })().catch(failLoading);
      return {};
    };
  }
  let failLoading;
  const failed = new Promise((resolve, reject) => { failLoading = reject; });
  const script = new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = `${build}.js`;
    s.onload = resolve;
    s.onerror = () => reject(new Error(`${build}.js did not load`));
    document.head.appendChild(s);
  });
  const loading = Promise.race([failed, script.then(() => NeonLagoon(hooks))]).then((m) => { mod = m; return m; });
  loading.catch(() => {});  // reported when the show is started

  // Plays the show; resolves to its exit status.
  function run(m, args, flags) {
    if (!jspi) return m.ccall('nl_run', 'number', ['string', 'number'], [args, flags], { async: true });
    const stack = m.stackSave();
    const text = m.allocateUTF8OnStack(args);
    return WebAssembly.promising(m.asm.nl_run)(text, flags).finally(() => m.stackRestore(stack));
  }

  // --- keys ---------------------------------------------------------------------------------------
  // The key table's usage of a KeyboardEvent.code.
  function usageOf(code) {
    if (!/^[A-Za-z0-9]{1,31}$/.test(code)) return 0;
    const at = mod._nl_code_buffer();
    for (let i = 0; i < code.length; i++) mod.HEAPU8[at + i] = code.charCodeAt(i);
    return mod._nl_usage(code.length);
  }
  function modsOf(e) {
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0);
  }
  function queueKey(usage, mods, caps, num) {
    keyQueue.push(usage | (mods << 8) | (caps ? 1 << 11 : 0) | (num ? 1 << 12 : 0));
  }

  window.addEventListener('keydown', (e) => {
    if (!state.started) {
      if (e.key === 'Tab' || e.key === 'Shift' || e.key === 'Control' || e.key === 'Alt' || e.key === 'Meta') return;
      e.preventDefault();
      start();
      return;
    }
    if (!mod) return;
    const usage = usageOf(e.code);
    if (!usage) return;
    const mods = modsOf(e);
    const action = mod._nl_host_action(usage, mods);
    e.preventDefault();
    if (action !== HostAction.None) {
      if (e.repeat) return;
      if (action === HostAction.Fullscreen) toggleFullscreen();
      else if (action === HostAction.Screenshot) screenshot();
      else if (action === HostAction.Pause) togglePause();
      else if (action === HostAction.Next) sceneStep(1);
      else if (action === HostAction.Previous) sceneStep(-1);
      return;
    }
    if (state.ended) return;
    queueKey(usage, mods, e.getModifierState('CapsLock'), e.getModifierState('NumLock'));
  });

  // --- host actions -----------------------------------------------------------------------------
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch((err) => message(`fullscreen refused: ${err.message}`));
  }
  document.addEventListener('fullscreenchange', () => {
    document.body.classList.toggle('fullscreen', !!document.fullscreenElement);
  });

  function togglePause() {
    if (!mod || !state.started || state.ended) return;
    const on = !mod._nl_paused();
    mod._nl_set_paused(0, on ? 1 : 0);
    $('pause').textContent = on ? 'Resume' : 'Pause';
    status(on ? 'Paused (Alt+Pause goes on)' : '');
  }

  function sceneStep(n) {
    if (!mod || !state.started) return;
    if (state.ended) return message('the show has ended: no scene to go to');
    mod._nl_scene_step(n);
  }

  // The hidden page stops the virtual clock; it goes on when the page shows again.
  document.addEventListener('visibilitychange', () => {
    if (mod) mod._nl_set_paused(1, document.hidden ? 1 : 0);
  });

  // --- screenshots: the native raster with its pixel aspect, and the 4:3 copy -------------------
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }
  // A pHYs chunk after the header: pixels per unit across and down, unit unknown.
  function withPixelAspect(png, perUnitX, perUnitY) {
    const chunk = new Uint8Array(21);
    const view = new DataView(chunk.buffer);
    view.setUint32(0, 9);
    chunk.set([0x70, 0x48, 0x59, 0x73], 4);  // "pHYs"
    view.setUint32(8, perUnitX);
    view.setUint32(12, perUnitY);
    chunk[16] = 0;
    view.setUint32(17, crc32(chunk.subarray(4, 17)));
    const headerEnd = 8 + 25;
    const out = new Uint8Array(png.length + chunk.length);
    out.set(png.subarray(0, headerEnd), 0);
    out.set(chunk, headerEnd);
    out.set(png.subarray(headerEnd), headerEnd + chunk.length);
    return out;
  }
  async function pngOf(i) {
    const w = mod._nl_shot_width(i), h = mod._nl_shot_height(i);
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const pixels = new Uint8ClampedArray(mod.HEAPU8.buffer, mod._nl_shot_pixels(i), w * h * 4).slice();
    c.getContext('2d').putImageData(new ImageData(pixels, w, h), 0, 0);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
    return new Uint8Array(await blob.arrayBuffer());
  }
  function download(bytes, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }
  let shotNumber = 0;
  async function screenshot() {
    if (!mod || !mod._nl_screenshot()) return message('no picture yet to take');
    const perUnitX = mod._nl_shot_pixels_per_unit(0), perUnitY = mod._nl_shot_pixels_per_unit(1);
    const [raw, wide] = [await pngOf(0), await pngOf(1)];
    const name = `neonlagoon-${String(++shotNumber).padStart(4, '0')}`;
    download(withPixelAspect(raw, perUnitX, perUnitY), `${name}.png`);
    download(wide, `${name}-4x3.png`);
    state.screenshots.push(name);
    status(`screenshot ${name}.png and ${name}-4x3.png`);
  }

  // --- touch buttons: the setup's answers and Escape --------------------------------------------
  const answers = { 1: ['1', '2', '3'], 2: ['1', '2'] };
  function showTouch(question, escape) {
    const box = $('touch');
    box.replaceChildren();
    const keys = (answers[question] || []).map((d) => [d, `Digit${d}`]);
    if (escape) keys.push(['Esc', 'Escape']);
    for (const [label, code] of keys) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.dataset.code = code;
      b.addEventListener('click', () => {
        if (!mod || state.ended) return;
        queueKey(usageOf(code), 0, false, false);
      });
      box.appendChild(b);
    }
    box.hidden = keys.length === 0;
  }

  // --- your own asset file ----------------------------------------------------------------------
  async function useFile(file) {
    if (state.started) return message('the show is running: reload the page to play another asset file');
    let bytes;
    try {
      bytes = await file.arrayBuffer();
    } catch (err) {
      return message(`cannot read ${file.name}: ${err.message || err}`);
    }
    const m = await loading;
    const want = m._nl_asset_size();
    if (bytes.byteLength !== want) {
      return message(`${file.name} is not a neonlago.dat: ${bytes.byteLength} bytes, not ${want}`);
    }
    assetBytes = bytes;
    assetName = file.name;
    message(`using ${file.name}`);
  }
  $('choose').addEventListener('click', (e) => { e.stopPropagation(); $('file').click(); });
  $('file').addEventListener('change', () => { if ($('file').files[0]) useFile($('file').files[0]); });
  window.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  window.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (file) useFile(file);
  });

  // --- the run ----------------------------------------------------------------------------------
  function commandLine() {
    const args = [];
    const pass = (param, option) => { if (params.has(param)) args.push(option, params.get(param)); };
    pass('keys', '--keys');
    pass('time', '--time-of-day');
    pass('machine', '--machine');
    pass('start', '--start-at');
    return args;
  }

  async function start() {
    if (state.started || starting) return;
    starting = true;
    const t0 = performance.now();
    status('loading');
    let m;
    try {
      m = await loading;
    } catch (err) {
      starting = false;
      return message(`cannot load the show: ${err.message || err}`);
    }
    // The user's file, or the default one made here by the asset tool's generator.
    if (assetBytes) m.FS.writeFile('/neonlago.dat', new Uint8Array(assetBytes));
    else if (m._nl_generate_assets() !== 0) return message('cannot make the default neonlago.dat');
    state.assetMs = performance.now() - t0;
    state.started = true;
    intro.hidden = true;
    status('');
    m._nl_set_paused(1, document.hidden ? 1 : 0);
    busySince = performance.now();
    const code = await run(m, commandLine().join('\n'), (params.get('fast') === '1' ? 1 : 0) | (params.has('hashes') ? 2 : 0));
    state.busyMs += performance.now() - busySince;
    state.ended = true;
    state.exitCode = code;
    showTouch(0, false);
    if (!$('status').textContent) status(code === 0 ? 'The show has ended.' : `The show ended with status ${code}.`);
  }

  intro.addEventListener('click', (e) => { if (!e.target.closest('.own')) start(); });
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('shot').addEventListener('click', screenshot);
  $('pause').addEventListener('click', togglePause);
  $('prev').addEventListener('click', () => sceneStep(-1));
  $('next').addEventListener('click', () => sceneStep(1));
  for (const b of document.querySelectorAll('#bar button')) b.addEventListener('mouseup', () => b.blur());
})();
