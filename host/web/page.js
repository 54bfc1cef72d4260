// The page: the machine on a canvas, paced by animation frames, its sound through an
// AudioWorklet once the user clicked or pressed a key, the keys and taps passed on, and
// window.qvx for tests and the curious.
(() => {
  'use strict';

  const qvx = (window.qvx = {
    ready: false,        // the machine booted
    error: '',           // why it did not
    frame: 0,            // retraces since the program started
    shownFrame: 0,       // the frame on the canvas
    mode: 'text',        // 'text' or '13h'
    ended: false,
    exitCode: null,
    stdout: '',
    keys: [],            // as the machine received them: {frame, code, e0, release}
    soundFrames: 0,      // stereo frames sent to the speakers
    sound: { state: 'off', rate: 0, played: 0, queued: 0, underruns: 0, dropped: 0, rms: 0 },
    fps: 0,              // frames a second over the last two seconds
    busyMs: 0,           // wall time spent running the machine, all told
    handoff: { maxBytes: 0, present: false },
    errors: [],
  });
  window.addEventListener('error', (e) => qvx.errors.push(String(e.message || e)));
  window.addEventListener('unhandledrejection', (e) => qvx.errors.push(String(e.reason)));

  const canvas = document.getElementById('screen');
  const monitor = document.getElementById('monitor');
  const stage = document.getElementById('stage');
  const context2d = canvas.getContext('2d', { alpha: false });
  const muteButton = document.getElementById('mute');
  const volumeSlider = document.getElementById('volume');
  const message = document.getElementById('message');
  const hint = document.getElementById('hint');

  // One whole step of the monitor face: the 400-line picture at 4:3, as the window's.
  const kStepWidth = 1600 / 3, kStepHeight = 400;

  function fail(text) {
    qvx.error = text;
    message.textContent = text;
    message.hidden = false;
  }

  createQvxModule().then((M) => {
    const api = {
      start: M.cwrap('qvx_start', 'number', ['string']),
      error: M.cwrap('qvx_error', 'string', []),
      tick: M.cwrap('qvx_tick', null, ['number', 'number']),
      ticked: M.cwrap('qvx_frames_ticked', 'number', []),
      key: M.cwrap('qvx_key', null, ['string', 'number']),
      focus: M.cwrap('qvx_focus', null, ['number']),
      tap: M.cwrap('qvx_tap', null, []),
      rgba: M.cwrap('qvx_rgba', 'number', []),
      pictureVersion: M.cwrap('qvx_picture_version', 'number', []),
      width: M.cwrap('qvx_width', 'number', []),
      height: M.cwrap('qvx_height', 'number', []),
      shownFrame: M.cwrap('qvx_shown_frame', 'number', []),
      textMode: M.cwrap('qvx_text_mode', 'number', []),
      pictureRect: M.cwrap('qvx_picture_rect', 'number', ['number', 'number']),
      audio: M.cwrap('qvx_audio', 'number', []),
      audioCount: M.cwrap('qvx_audio_count', 'number', []),
      audioClear: M.cwrap('qvx_audio_clear', null, []),
      audioRate: M.cwrap('qvx_audio_rate', 'number', []),
      frame: M.cwrap('qvx_frame', 'number', []),
      ended: M.cwrap('qvx_ended', 'number', []),
      exitCode: M.cwrap('qvx_exit_code', 'number', []),
      stdout: M.cwrap('qvx_stdout', 'string', []),
      handoffMax: M.cwrap('qvx_handoff_max_bytes', 'number', []),
      handoffPresent: M.cwrap('qvx_handoff_present', 'number', []),
      keysJson: M.cwrap('qvx_keys_json', 'string', []),
    };
    if (!api.start(location.search)) {
      fail('qvx-intro: ' + api.error());
      return;
    }
    const rate = api.audioRate();
    qvx.ready = true;

    // ---- Picture -------------------------------------------------------------------------
    // The monitor's face, by whole steps in device pixels so that the picture's pixels stay
    // even on a high-density screen; the picture on it as the native window places it.
    let face = null;
    let placed = '';
    let drawnVersion = -1;  // the picture on the canvas: an unchanged one is not put there again
    function layout() {
      const dpr = window.devicePixelRatio || 1;
      const areaW = stage.clientWidth * dpr, areaH = stage.clientHeight * dpr;
      if (!face || face.areaW !== areaW || face.areaH !== areaH || face.dpr !== dpr) {
        const scale = Math.floor(Math.min(areaW / kStepWidth, areaH / kStepHeight));
        let w, h;
        if (scale >= 1) {
          w = Math.round(scale * kStepWidth);
          h = scale * kStepHeight;
        } else {
          w = Math.min(areaW, Math.round((areaH * 4) / 3));
          h = Math.round((w * 3) / 4);
        }
        face = { areaW, areaH, dpr, w, h };
        monitor.style.width = w / dpr + 'px';
        monitor.style.height = h / dpr + 'px';
      }
      const r = new Int32Array(M.HEAP32.buffer, api.pictureRect(face.w, face.h), 4);
      const where = `${r[0]},${r[1]},${r[2]},${r[3]},${dpr}`;
      if (where !== placed) {
        placed = where;
        canvas.style.left = r[0] / dpr + 'px';
        canvas.style.top = r[1] / dpr + 'px';
        canvas.style.width = r[2] / dpr + 'px';
        canvas.style.height = r[3] / dpr + 'px';
      }
      const w = api.width(), h = api.height();
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;  // which clears it
        canvas.height = h;
        drawnVersion = -1;
      }
    }
    function draw() {
      layout();
      const version = api.pictureVersion();
      if (version !== drawnVersion) {
        const w = api.width(), h = api.height();
        const pixels = new Uint8ClampedArray(M.HEAPU8.buffer, api.rgba(), w * h * 4);
        context2d.putImageData(new ImageData(pixels, w, h), 0, 0);
        drawnVersion = version;
      }
      qvx.shownFrame = api.shownFrame();
    }
    window.addEventListener('resize', layout);
    document.addEventListener('fullscreenchange', layout);

    // ---- Sound ---------------------------------------------------------------------------
    let sound = null;  // {ctx, node, gain, pushed, report, reportAt}
    let muted = false;
    function startSound() {
      if (sound) return;
      const AudioContextType = window.AudioContext || window.webkitAudioContext;
      if (!AudioContextType) return;
      const ctx = new AudioContextType({ sampleRate: rate, latencyHint: 'interactive' });
      sound = { ctx, node: null, gain: ctx.createGain(), analyser: ctx.createAnalyser(), pushed: 0,
                report: null, reportAt: 0 };
      hint.textContent = 'Up, Down, Enter, Esc; Esc or Space ends the show. Ctrl+F8 mutes.';
      qvx.sound.state = ctx.state;
      ctx.onstatechange = () => { qvx.sound.state = ctx.state; };
      applyVolume();
      ctx.audioWorklet.addModule('sound-worklet.js').then(() => {
        const node = new AudioWorkletNode(ctx, 'qvx-sound', {
          numberOfInputs: 0, outputChannelCount: [2], processorOptions: { startSeconds: 0.05 },
        });
        node.port.onmessage = (e) => {
          sound.report = e.data;
          sound.reportAt = ctx.currentTime;
          Object.assign(qvx.sound, {
            played: e.data.played, queued: e.data.queued, underruns: e.data.underruns,
            dropped: e.data.dropped, rms: e.data.rms,
          });
        };
        node.connect(sound.gain);
        sound.gain.connect(sound.analyser);
        sound.analyser.connect(ctx.destination);
        sound.node = node;
        qvx.sound.rate = ctx.sampleRate;
      }).catch((e) => qvx.errors.push('sound: ' + e));
      ctx.resume();
    }
    // RMS of the newest 2048 frames that went to the speakers, after the volume.
    qvx.outputRms = () => {
      if (!sound) return 0;
      const samples = new Float32Array(sound.analyser.fftSize);
      sound.analyser.getFloatTimeDomainData(samples);
      return Math.sqrt(samples.reduce((sum, v) => sum + v * v, 0) / samples.length);
    };
    // Seconds of sound queued ahead of the speakers, or -1 while none plays.
    function queuedSeconds() {
      if (!sound || !sound.node || sound.ctx.state !== 'running') return -1;
      const played = sound.report ? sound.report.played : 0;
      const since = sound.report ? Math.max(0, sound.ctx.currentTime - sound.reportAt) : 0;
      return Math.max(0, (sound.pushed - played) / rate - since);
    }
    function pushSound() {
      const count = api.audioCount();
      if (count > 0 && sound && sound.node && sound.ctx.state === 'running') {
        const samples = new Int16Array(M.HEAP16.buffer, api.audio(), count).slice();
        sound.node.port.postMessage(samples.buffer, [samples.buffer]);
        sound.pushed += count / 2;
        qvx.soundFrames = sound.pushed;
      }
      api.audioClear();  // sound made before the speakers run is not kept
    }
    function applyVolume() {
      const volume = muted ? 0 : volumeSlider.value / 100;
      if (sound) sound.gain.gain.value = volume;
      muteButton.textContent = muted ? 'Unmute' : 'Mute';
    }
    function toggleMute() {
      muted = !muted;
      applyVolume();
    }
    function toggleFullscreen() {
      if (document.fullscreenElement) {
        document.exitFullscreen();
      } else {
        document.documentElement.requestFullscreen().catch(() => {});
      }
    }
    // The buttons give the focus back at once, so Space and Enter go to the machine, not to
    // them.
    muteButton.addEventListener('click', () => { toggleMute(); muteButton.blur(); });
    volumeSlider.addEventListener('input', applyVolume);
    volumeSlider.addEventListener('change', () => volumeSlider.blur());
    const fullscreenButton = document.getElementById('fullscreen');
    fullscreenButton.addEventListener('click', () => { toggleFullscreen(); fullscreenButton.blur(); });

    // ---- Keys and taps -------------------------------------------------------------------
    // The page's own keys are the window's: Alt+Enter for fullscreen, Ctrl+F8 to mute (F11 is
    // the browser's). Other keys with Ctrl, Alt or Meta are the browser's too.
    const kBrowserKeys = new Set(['F5', 'F11', 'F12']);
    const kModifiers = new Set(['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight',
                                'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight']);
    document.addEventListener('keydown', (e) => {
      startSound();
      if (e.altKey && e.code === 'Enter') {
        if (!e.repeat) toggleFullscreen();
        e.preventDefault();
        return;
      }
      if (e.ctrlKey && e.code === 'F8') {
        if (!e.repeat) toggleMute();
        e.preventDefault();
        return;
      }
      if (kBrowserKeys.has(e.code)) return;
      if ((e.ctrlKey || e.metaKey || e.altKey) && !kModifiers.has(e.code)) return;
      if (e.target && e.target.tagName === 'INPUT') return;
      e.preventDefault();
      api.key(e.code, 1);
    });
    document.addEventListener('keyup', (e) => {
      if (!kBrowserKeys.has(e.code)) api.key(e.code, 0);
    });
    window.addEventListener('blur', () => api.focus(0));
    window.addEventListener('focus', () => api.focus(1));
    document.addEventListener('pointerdown', () => startSound());
    monitor.addEventListener('pointerup', (e) => {
      if (e.pointerType === 'touch') api.tap();
    });

    // ---- The loop ------------------------------------------------------------------------
    const history = [];  // [wall ms, frame] of the last two seconds
    let lastMode = 'text', lastEnded = false;
    function update(now) {
      qvx.frame = api.frame();
      qvx.mode = api.textMode() ? 'text' : '13h';
      qvx.ended = !!api.ended();
      qvx.exitCode = qvx.ended ? api.exitCode() : null;
      qvx.handoff.maxBytes = api.handoffMax();
      qvx.handoff.present = !!api.handoffPresent();
      history.push([now, qvx.frame]);
      while (history.length > 2 && now - history[0][0] > 2000) history.shift();
      const [t0, f0] = history[0];
      qvx.fps = now > t0 ? ((qvx.frame - f0) * 1000) / (now - t0) : 0;
      if (qvx.mode !== lastMode) {
        console.log(`qvx: frame ${qvx.frame}: mode ${qvx.mode}`);
        lastMode = qvx.mode;
      }
      if (qvx.ended && !lastEnded) {
        qvx.stdout = api.stdout();
        console.log(`qvx: frame ${qvx.frame}: the program ended with ${qvx.exitCode}`);
        lastEnded = true;
      }
    }
    let keysSeen = 0;
    qvx.refreshKeys = () => {
      const all = JSON.parse(api.keysJson());
      if (all.length !== keysSeen) {
        qvx.keys = all.map(([frame, code, e0, release]) => ({ frame, code, e0: !!e0, release: !!release }));
        keysSeen = all.length;
      }
      return qvx.keys;
    };
    // The canvas as it is, with the frame it shows: RGBA bytes in base64.
    qvx.grab = () => {
      const data = context2d.getImageData(0, 0, canvas.width, canvas.height).data;
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      }
      return { frame: qvx.shownFrame, width: canvas.width, height: canvas.height, rgba: btoa(text) };
    };

    function onAnimationFrame(now) {
      const started = performance.now();
      api.tick(now, queuedSeconds());
      qvx.busyMs += performance.now() - started;
      if (api.ticked() > 0) {
        draw();
        qvx.refreshKeys();
      }
      pushSound();
      update(now);
      requestAnimationFrame(onAnimationFrame);
    }
    draw();
    update(performance.now());
    requestAnimationFrame(onAnimationFrame);
  }).catch((e) => fail('qvx-intro: ' + e));
})();
