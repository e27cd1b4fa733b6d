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
    started: false, ended: false, exitCode: null, scene: -1, width: 0, height: 0, presents: 0, runs: 0,
    asked: null, linkError: null, link: null, assetCheck: null, worker: null,
    firstFrameMs: null, busyMs: 0, presentMs: 0, drawMs: 0, refreshes: 0, messages: [], screenshots: [],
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
  let linkArgs = null;         // the link's parameters as the program's options, once checked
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
  // A problem that stops the show from starting, on the first screen.
  function problem(text, fix) {
    const box = $('problem');
    box.replaceChildren(document.createTextNode(text));
    if (fix) {
      box.append(' ');
      const a = document.createElement('a');
      a.href = fix.href;
      a.textContent = fix.text;
      box.append(a);
    }
    $('start-hint').hidden = true;
    state.messages.push(text);
  }

  // --- the picture: the raster in the 4:3 area, crisp at any size --------------------------------
  // picture.js draws it. Gecko draws a canvas in software on the thread that draws into it, and
  // before the first drawing after each refresh it copies the whole canvas (the compositor holds
  // the last picture): there the page hands the canvas to a worker, which draws it, and the
  // program's thread only posts the changed pixels. Chromium draws elsewhere already; there
  // picture.js draws on the page's thread straight from the program's memory.
  const stage = $('stage');
  const inWorker = /\bGecko\/\d/.test(navigator.userAgent) && typeof canvas.transferControlToOffscreen === 'function';
  const picture = inWorker ? workerPicture() : nlPicture(canvas);
  const raster = { width: 0, height: 0 };  // the size of the picture last presented

  // The canvas handed to a worker; the same calls as nlPicture's, posted. A picture's changed
  // pixels go in a buffer of their own, which comes back to be filled again.
  function workerPicture() {
    const worker = new Worker('picture.js');
    const offscreen = canvas.transferControlToOffscreen();
    worker.postMessage({ canvas: offscreen }, [offscreen]);
    const buffers = [];
    const answers = [];  // of checks and syncs, in order
    worker.onmessage = ({ data: m }) => {
      if (m.pixels) {
        buffers.push(m.pixels);
        state.drawMs += m.ms;  // the worker's time, apart from the page's
        if (state.firstFrameMs === null) state.firstFrameMs = performance.now();
      } else {
        answers.shift()(m.answer);
      }
    };
    const ask = (m, transfer) => new Promise((resolve) => {
      answers.push(resolve);
      worker.postMessage(m, transfer);
    });
    worker.onerror = (e) => message(`the picture cannot be drawn: ${e.message || 'picture.js did not load'}`);
    return {
      place(size) { worker.postMessage({ place: size }); },
      present(image, left, top, w, h, x, y, dw, dh, size) {
        const n = dw * dh * 4;
        let pixels = buffers.pop();
        if (!pixels || pixels.byteLength < n) pixels = new ArrayBuffer(w * h * 4);
        const to = new Uint8Array(pixels, 0, n), from = image.data;
        if (dw === w) to.set(from.subarray(4 * y * w, 4 * (y + dh) * w));
        else for (let r = 0; r < dh; r++) to.set(from.subarray(4 * ((y + r) * w + x), 4 * ((y + r) * w + x + dw)), 4 * r * dw);
        worker.postMessage({ present: [x, y, w, h, x, y, dw, dh, size], pixels }, [pixels]);
      },
      check(want) {
        const copy = want.slice().buffer;
        return ask({ check: copy }, [copy]);
      },
      // Once the worker has drawn everything posted so far.
      settled: () => ask({ sync: true }, []),
    };
  }

  // The canvas's size and place follow the stage and the raster: worked out again only when
  // either changes, not at every frame. Returns the canvas's new size in pixels, or null when it
  // stays (or the stage has no room).
  let placed = '';
  function place() {
    const dpr = window.devicePixelRatio || 1;
    const key = `${stageW}x${stageH}@${dpr}:${raster.width}x${raster.height}`;
    if (key === placed) return null;
    const fit = mod._nl_fit(Math.round(stageW * dpr), Math.round(stageH * dpr));
    const [x, y, w, h] = [0, 1, 2, 3].map((i) => mod.HEAP32[(fit >> 2) + i]);
    if (w <= 0 || h <= 0) return null;
    const k = mod._nl_prescale(raster.width, raster.height, w, h);
    canvas.setAttribute('style', `left:${x / dpr}px;top:${y / dpr}px;width:${w / dpr}px;height:${h / dpr}px`);
    placed = key;
    return [raster.width * (k & 0xFFFF), raster.height * (k >>> 16)];
  }
  // With frame hashes (a test run) every 16th picture drawn is read back from the raster and
  // the canvas and compared with the program's picture: the changed areas must add up to the
  // whole picture.
  const checking = params.has('hashes');
  let draws = 0;

  let stageW = stage.clientWidth, stageH = stage.clientHeight;
  new ResizeObserver(() => {
    stageW = stage.clientWidth;
    stageH = stage.clientHeight;
    if (!mod || !raster.width) return;
    const size = place();
    if (size) picture.place(size);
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
      if (raster.width !== w || raster.height !== h) {
        raster.width = w;
        raster.height = h;
        [x, y, dw, dh] = [0, 0, w, h];
      }
      // A view of the program's picture (made again when the memory grew or the picture moved).
      if (!image || image.data.buffer !== mod.HEAPU8.buffer || image.data.byteOffset !== ptr || image.width !== w || image.height !== h) {
        image = new ImageData(new Uint8ClampedArray(mod.HEAPU8.buffer, ptr, w * h * 4), w, h);
      }
      picture.present(image, 0, 0, w, h, x, y, dw, dh, place());
      state.width = w;
      state.height = h;
      state.presents++;
      if (state.firstFrameMs === null && !inWorker) state.firstFrameMs = performance.now();
      if (checking && draws++ % 16 === 0) {
        Promise.resolve(picture.check(image.data)).then((bad) => {
          state.canvasChecks += 2;
          state.canvasMismatches += bad;
        });
      }
      state.presentMs += performance.now() - t0;
    },
    nlTakeKey() { return keyQueue.length ? keyQueue.shift() : -1; },
    nlStatus(text) { status(text); },
    nlAsked(asked) { state.asked = asked; showTouch(); },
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

  // The browser's own keys pass through: reload, the address bar, find, zoom, fullscreen, the
  // developer tools, history, Tab out of the page, anything with Meta. The PC and the host keys
  // (Ctrl+F5, Alt+Enter, Alt+F12, Alt+Pause, Ctrl+PgUp/PgDn) take the rest.
  const browserCtrl = new Set(['KeyR', 'KeyL', 'KeyF', 'KeyG', 'KeyK', 'KeyE', 'KeyD', 'KeyP', 'KeyS', 'KeyU',
    'KeyT', 'KeyN', 'KeyW', 'KeyH', 'KeyJ', 'KeyO', 'KeyQ', 'Equal', 'Minus', 'Digit0', 'NumpadAdd',
    'NumpadSubtract', 'Numpad0', 'Tab']);
  function browserKey(e) {
    if (e.metaKey) return true;
    const c = e.code;
    if (c === 'Tab' || c === 'F6' || c === 'F3' || c === 'F11') return !e.altKey || c === 'Tab';
    if (c === 'F5') return !e.ctrlKey;                 // Ctrl+F5 is the screenshot
    if (c === 'F12') return !e.altKey;                 // Alt+F12 fast-forwards
    if (e.altKey && !e.ctrlKey && ['KeyD', 'ArrowLeft', 'ArrowRight', 'Home', 'F4'].includes(c)) return true;
    if (e.ctrlKey && e.shiftKey && ['KeyI', 'KeyJ', 'KeyC', 'KeyK', 'KeyR', 'KeyN', 'KeyT', 'KeyW', 'KeyDelete', 'Delete'].includes(c)) return true;
    if (e.ctrlKey && !e.altKey && browserCtrl.has(c)) return true;
    return false;
  }

  window.addEventListener('keydown', (e) => {
    if (browserKey(e)) return;
    if (e.target && e.target.closest && e.target.closest('button, a, input') && (e.code === 'Enter' || e.code === 'Space')) return;
    if (!state.started) {
      if (['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock'].includes(e.key)) return;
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
  // Where fullscreen is not allowed (an iframe without allow="fullscreen") there is no button.
  const canFullscreen = !!document.fullscreenEnabled;
  $('fullscreen').hidden = !canFullscreen;
  function toggleFullscreen() {
    if (!canFullscreen) return;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch((err) => status(`fullscreen refused: ${err.message}`));
  }
  document.addEventListener('fullscreenchange', () => {
    document.body.classList.toggle('fullscreen', !!document.fullscreenElement);
  });

  function togglePause() {
    if (!mod || !state.started || state.ended) return;
    const on = !mod._nl_paused();
    mod._nl_set_paused(0, on ? 1 : 0);
    const b = $('pause');
    const label = on ? 'Resume (Alt+Pause)' : 'Pause (Alt+Pause)';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.querySelector('.pause').toggleAttribute('hidden', on);
    b.querySelector('.play').toggleAttribute('hidden', !on);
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

  // --- touch buttons: what the PC asks now, beside or below the picture -----------------------
  // The setup's answers while it waits for one, Escape while the escape poll can act, and
  // "Play again" after the end.
  function button(html, label, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.innerHTML = html;
    b.title = label;
    b.setAttribute('aria-label', label);
    b.addEventListener('click', onClick);
    return b;
  }
  const escapeText = (t) => t.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
  function press(code) {
    if (!mod || state.ended) return;
    queueKey(usageOf(code), 0, false, false);
  }
  function showTouch() {
    const box = $('touch');
    const items = [];
    const a = state.started && !state.ended ? state.asked : null;
    if (a && a.key && a.answers.length) {
      if (a.question) {
        const q = document.createElement('div');
        q.className = 'question';
        q.textContent = a.question;
        items.push(q);
      }
      for (const [key, label] of a.answers) {
        // "Slow (386 DX 40)": the word big, the rest small.
        const [, word, rest] = /^(\S+)\s*(.*)$/.exec(label) || [null, label, ''];
        const b = button(`${escapeText(key)} ${escapeText(word)}${rest ? `<small>${escapeText(rest)}</small>` : ''}`,
          `${key}. ${label}`, () => press(`Digit${key}`));
        b.dataset.code = `Digit${key}`;
        items.push(b);
      }
    }
    if (a && a.escape) {
      const b = button('Esc<small>ends the show</small>', 'Escape: end the show', () => press('Escape'));
      b.dataset.code = 'Escape';
      items.push(b);
    }
    if (state.ended && state.exitCode !== null) {
      const b = button('Play again', 'Play the show again', () => playAgain());
      b.id = 'again';
      items.push(b);
    }
    box.replaceChildren(...items);
    box.hidden = items.length === 0;
  }

  // --- your own asset file ----------------------------------------------------------------------
  // Checked as neonlagoon-assets check does; a file that fails is not refused (modded art may
  // differ on purpose), but the page says what the check found and offers to play it anyway.
  let pending = null;  // a file that failed the check, until "Play anyway"
  function take(bytes, name) {
    assetBytes = bytes;
    assetName = name;
    pending = null;
    $('anyway').hidden = true;
  }
  async function useFile(file) {
    if (state.started && !state.ended) return message('the show is running: reload the page to play another asset file');
    let bytes;
    try {
      bytes = await file.arrayBuffer();
    } catch (err) {
      return message(`cannot read ${file.name}: ${err.message || err}`);
    }
    let m;
    try {
      m = await loading;
    } catch (err) {
      return message(`cannot load the show: ${err.message || err}`);
    }
    const want = m._nl_asset_size();
    if (bytes.byteLength !== want) {
      return message(`${file.name} is not a neonlago.dat: ${bytes.byteLength} bytes, not ${want}`);
    }
    m.HEAPU8.set(new Uint8Array(bytes), m._nl_asset_buffer(bytes.byteLength));
    const bad = m._nl_check_assets();
    state.assetCheck = { bad, text: m.UTF8ToString(m._nl_text()) };
    if (bad === 0) {
      take(bytes, file.name);
      return message(`using ${file.name}`);
    }
    pending = { bytes, name: file.name };
    $('anyway').hidden = false;
    message(`${file.name} does not suit the show: ${state.assetCheck.text}`);
  }
  $('anyway').addEventListener('click', (e) => {
    e.stopPropagation();
    if (!pending) return;
    take(pending.bytes, pending.name);
    message(`using ${assetName} as it is`);
    if (!state.started) start();
  });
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

  // --- the link ---------------------------------------------------------------------------------
  // Its parameters are options of the program's command line, checked by the program's own
  // parser: a bad one is said on the first screen in the link's words.
  function checkLink(m) {
    if (linkArgs !== null) return true;
    const lines = [...params].map(([k, v]) => `${k.replace(/[\t\n]/g, ' ')}\t${v.replace(/\t/g, ' ')}`).join('\n');
    const code = withText(m, lines, (ptr) => m._nl_parse_link(ptr));
    const text = m.UTF8ToString(m._nl_text());
    if (code !== 0) {
      state.linkError = text;
      const plain = new URL(location.href);
      plain.search = '';
      problem(text, { href: plain.href, text: 'Play without the link\u2019s settings' });
      status(text);
      return false;
    }
    linkArgs = text;
    return true;
  }
  // Calls f with the text in the program's memory.
  function withText(m, text, f) {
    const bytes = new TextEncoder().encode(`${text}\0`);
    const at = m._nl_text_buffer(bytes.length);
    m.HEAPU8.set(bytes, at);
    return f(at);
  }

  // "Copy link": the answers, the time of day, the machine and the scene under way, so that the
  // link brings anyone to the same frames.
  async function copyLink() {
    if (!mod || !state.started) return status('the link is made once the show runs');
    const link = new URLSearchParams();
    for (const line of mod.UTF8ToString(mod._nl_link()).split('\n')) {
      const tab = line.indexOf('\t');
      if (tab > 0) link.append(line.slice(0, tab), line.slice(tab + 1));
    }
    const url = new URL(location.href);
    url.search = link.toString().replace(/\+/g, '%20');
    state.link = url.href;
    try {
      await navigator.clipboard.writeText(url.href);
      status(`Link copied: ${url.href}`);
    } catch {
      status(`Copy this link: ${url.href}`);
    }
  }

  // --- the run ----------------------------------------------------------------------------------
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
    if (!checkLink(m)) {
      starting = false;
      return;
    }
    // The user's file, or the default one made here by the asset tool's generator.
    if (assetBytes) m.FS.writeFile('/neonlago.dat', new Uint8Array(assetBytes));
    else if (m._nl_generate_assets() !== 0) {
      starting = false;
      return message('cannot make the default neonlago.dat');
    }
    state.assetMs = performance.now() - t0;
    state.started = true;
    intro.hidden = true;
    starting = false;
    play(m);
  }

  async function play(m) {
    state.ended = false;
    state.exitCode = null;
    state.asked = null;
    state.runs++;
    showTouch();
    status('');
    m._nl_set_paused(1, document.hidden ? 1 : 0);
    busySince = performance.now();
    const code = await run(m, linkArgs, (params.get('fast') === '1' ? 1 : 0) | (params.has('hashes') ? 2 : 0));
    state.busyMs += performance.now() - busySince;
    if (picture.settled) await picture.settled();
    state.ended = true;
    state.exitCode = code;
    showTouch();
    if (!$('status').textContent) status(code === 0 ? 'The show has ended.' : `The show ended with status ${code}.`);
    else if (code === 0) status(`${$('status').textContent} The show has ended.`);
  }

  // The show once more from power-on, with the same link and file.
  function playAgain() {
    if (!mod || !state.ended) return;
    if (assetBytes) mod.FS.writeFile('/neonlago.dat', new Uint8Array(assetBytes));
    if (mod._nl_paused()) togglePause();
    play(mod);
  }

  // --- installed and offline: the service worker caches this build's files ------------------------
  function registerWorker() {
    if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
    navigator.serviceWorker.register(`sw.js?build=${build}`).then((reg) => {
      state.worker = 'registered';
      // A newer build waits for this page to close; before the show starts it may take over
      // (the page has all its files by now, and the next visit is the new build's).
      const takeOver = (worker) => { if (worker && !state.started && navigator.serviceWorker.controller) worker.postMessage('activate'); };
      takeOver(reg.waiting);
      reg.addEventListener('updatefound', () => {
        const w = reg.installing;
        if (w) w.addEventListener('statechange', () => { if (w.state === 'installed') takeOver(w); });
      });
    }).catch((err) => { state.worker = `not registered: ${err.message || err}`; });
  }

  // Touch screens are told to tap; the link is checked as soon as the program is there.
  if (window.matchMedia && matchMedia('(pointer: coarse)').matches) $('start-hint').textContent = 'tap to start';
  loading.then((m) => {
    if (checkLink(m) && params.get('autoplay') === '1') start();
    // After the program is in: the worker's fetches do not compete with the page's own.
    registerWorker();
  }, (err) => message(`cannot load the show: ${err.message || err}`));

  intro.addEventListener('click', (e) => { if (!e.target.closest('.own, #problem, #anyway')) start(); });
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('shot').addEventListener('click', screenshot);
  $('pause').addEventListener('click', togglePause);
  $('prev').addEventListener('click', () => sceneStep(-1));
  $('next').addEventListener('click', () => sceneStep(1));
  $('link').addEventListener('click', copyLink);
  for (const b of document.querySelectorAll('#bar button')) b.addEventListener('mouseup', () => b.blur());
})();
