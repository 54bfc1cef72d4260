// The page: the machine on a canvas, paced by animation frames, its sound through an
// AudioWorklet once the user clicked or pressed a key, the keys and taps passed on, a timeline
// to go to any moment, and window.qvx for tests and the curious.
(() => {
  'use strict';

  const qvx = (window.qvx = {
    ready: false,        // the machine booted
    error: '',           // why it did not
    notices: [],         // what the page said but played on
    frame: 0,            // retraces since the program started
    shownFrame: 0,       // the frame on the canvas
    mode: 'text',        // 'text' or '13h'
    ended: false,
    exitCode: null,
    stdout: '',
    paused: false,
    duration: 0,         // the scrubber's length in frames
    chapters: [],        // [{name, frame}]
    lastSeekMs: 0,       // wall time of the last seek's replay
    lastSeekFromKeyframe: false,  // whether it started from a keyframe
    keys: [],            // as the machine received them: {frame, code, e0, release}
    soundFrames: 0,      // stereo frames sent to the speakers
    sound: { state: 'off', rate: 0, played: 0, queued: 0, underruns: 0, dropped: 0, rms: 0 },
    fps: 0,              // frames a second over the last two seconds
    busyMs: 0,           // wall time spent running the machine, all told
    animationFrames: 0,  // animation frames the page asked for and got
    ignoredMessages: 0,  // messages from origins not on the embed's list
    handoff: { maxBytes: 0, present: false },
    errors: [],
  });
  window.addEventListener('error', (e) => qvx.errors.push(String(e.message || e)));
  window.addEventListener('unhandledrejection', (e) => qvx.errors.push(String(e.reason)));

  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const monitor = $('monitor');
  const stage = $('stage');
  const context2d = canvas.getContext('2d', { alpha: false });
  // The picture at its own size; the visible canvas holds it scaled by whole numbers.
  const picture = document.createElement('canvas');
  const picture2d = picture.getContext('2d', { alpha: false });
  const muteButton = $('mute');
  const volumeSlider = $('volume');
  const message = $('message');
  const hint = $('hint');
  const playButton = $('play');
  const pauseButton = $('pause');
  const scrub = $('scrub');
  const clock = $('clock');
  const chapterLabel = $('chapter');
  const chapterMarks = $('chapters');
  const againButton = $('again');
  const linkField = $('link');
  const version = document.querySelector('meta[name="qvx-version"]').content;
  const touch = navigator.maxTouchPoints > 0 || window.matchMedia('(pointer: coarse)').matches;

  // One whole step of the monitor face: the 400-line picture at 4:3, as the window's.
  const kStepWidth = 1600 / 3, kStepHeight = 400;
  const kFramesPerSecond = 35043 / 500;

  // The hint keeps its words while the page plays: a bar that moved under the pointer between
  // press and release would swallow the click.
  hint.textContent = touch ? 'Tap for sound; a tap is Enter, the next one Space.'
                           : 'Click or a key for sound; Esc or Space ends the show.';

  function fail(text) {
    qvx.error = text;
    message.textContent = text;
    message.hidden = false;
  }
  function say(text) {
    qvx.notices.push(text);
    if (qvx.error) return;
    message.textContent = qvx.notices.join('\n');
    message.hidden = false;
  }
  function timeOf(frame) {
    const cs = Math.floor((frame * 100) / kFramesPerSecond);
    const m = Math.floor(cs / 6000), s = Math.floor(cs / 100) % 60, c = cs % 100;
    return `${m}:${String(s).padStart(2, '0')}.${String(c).padStart(2, '0')}`;
  }

  if (location.protocol === 'file:') {
    // A browser loads no WebAssembly from the disk: the folder has to be served.
    fail('This page has to come from a web server, not from a file. In this folder, run\n' +
         'python3 -m http.server 8000 --bind 127.0.0.1\n' +
         'and open http://127.0.0.1:8000/ (from the source tree: make serve).');
    return;
  }

  createQvxModule().then((M) => {
    const api = {
      options: M.cwrap('qvx_options', 'number', ['number', 'number']),
      maxQueryBytes: M.cwrap('qvx_max_query_bytes', 'number', []),
      notices: M.cwrap('qvx_notices', 'string', []),
      startFrame: M.cwrap('qvx_start_frame', 'number', []),
      linkVersion: M.cwrap('qvx_link_version', 'string', []),
      embed: M.cwrap('qvx_embed', 'number', []),
      origins: M.cwrap('qvx_origins', 'string', []),
      autoplay: M.cwrap('qvx_autoplay', 'number', []),
      cardName: M.cwrap('qvx_card_name', 'string', []),
      start: M.cwrap('qvx_start', 'number', []),
      seek: M.cwrap('qvx_seek', null, ['number']),
      seekOk: M.cwrap('qvx_seek_ok', 'number', []),
      resync: M.cwrap('qvx_resync', null, []),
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
      furthest: M.cwrap('qvx_furthest_frame', 'number', []),
      ended: M.cwrap('qvx_ended', 'number', []),
      exitCode: M.cwrap('qvx_exit_code', 'number', []),
      stdout: M.cwrap('qvx_stdout', 'string', []),
      handoffMax: M.cwrap('qvx_handoff_max_bytes', 'number', []),
      handoffPresent: M.cwrap('qvx_handoff_present', 'number', []),
      keysGeneration: M.cwrap('qvx_keys_generation', 'number', []),
      keysCount: M.cwrap('qvx_keys_count', 'number', []),
      keysJson: M.cwrap('qvx_keys_json', 'string', ['number']),
      linkKeys: M.cwrap('qvx_link_keys', 'string', []),
      logSize: M.cwrap('qvx_log_size', 'number', []),
      chaptersJson: M.cwrap('qvx_chapters_json', 'string', []),
      keyframesEnabled: M.cwrap('qvx_keyframes_enabled', 'number', []),
      setKeyframesEnabled: M.cwrap('qvx_set_keyframes_enabled', null, ['number']),
      keyframeCount: M.cwrap('qvx_keyframe_count', 'number', []),
      keyframeBytes: M.cwrap('qvx_keyframe_bytes', 'number', []),
      lastSeekFromKeyframe: M.cwrap('qvx_last_seek_from_keyframe', 'number', []),
    };

    // ---- Options -------------------------------------------------------------------------
    // The raw query goes to the parser on the heap, never on the stack; a query over the
    // parser's limit is refused here already.
    const query = new TextEncoder().encode(location.search);
    const maxQuery = api.maxQueryBytes();
    if (query.length > maxQuery) {
      fail(`qvx-intro: the address's query is ${query.length.toLocaleString('en')} bytes; ` +
           `the page reads at most ${maxQuery.toLocaleString('en')}`);
      return;
    }
    const queryAt = M._malloc(query.length + 1);
    M.HEAPU8.set(query, queryAt);
    M.HEAPU8[queryAt + query.length] = 0;
    const parsed = api.options(queryAt, query.length);
    M._free(queryAt);
    if (!parsed) {
      fail('qvx-intro: ' + api.error());
      return;
    }
    for (const notice of api.notices().split('\n').filter(Boolean)) say('qvx-intro: ' + notice);
    const embed = !!api.embed();
    const startFrame = api.startFrame();
    const linkVersion = api.linkVersion();
    if (linkVersion && linkVersion !== version) {
      say(`This link was made by qvx-intro ${linkVersion}; this is ${version}, ` +
          'so its moment may show something else.');
    }
    if (!api.start()) {
      fail('qvx-intro: ' + api.error());
      return;
    }
    const rate = api.audioRate();
    if (embed) document.body.classList.add('embed');

    // ---- Picture -------------------------------------------------------------------------
    // The monitor's face: whole steps in device pixels once two of them fit, a smooth fit
    // below. The picture is put on the canvas at whole multiples of its pixels and the browser
    // scales that smoothly to its place, so no column or row of the picture comes out wider
    // than another.
    let face = null;
    let placed = '';
    let drawnVersion = -1;  // the picture on the canvas: an unchanged one is not put there again
    let blitted = false;
    function layout() {
      const dpr = window.devicePixelRatio || 1;
      const areaW = Math.floor(stage.clientWidth * dpr), areaH = Math.floor(stage.clientHeight * dpr);
      if (!face || face.areaW !== areaW || face.areaH !== areaH || face.dpr !== dpr) {
        const steps = Math.floor(Math.min(areaW / kStepWidth, areaH / kStepHeight));
        let w, h;
        if (steps >= 2) {
          w = Math.round(steps * kStepWidth);
          h = steps * kStepHeight;
        } else {
          w = Math.min(areaW, Math.round((areaH * 4) / 3));
          h = Math.round((w * 3) / 4);
        }
        face = { areaW, areaH, dpr, w, h };
        monitor.style.width = w / dpr + 'px';
        monitor.style.height = h / dpr + 'px';
      }
      const r = new Int32Array(M.HEAP32.buffer, api.pictureRect(face.w, face.h), 4);
      const pw = api.width(), ph = api.height();
      const kx = Math.max(1, Math.ceil(r[2] / pw)), ky = Math.max(1, Math.ceil(r[3] / ph));
      const where = `${r[0]},${r[1]},${r[2]},${r[3]},${dpr},${pw},${ph}`;
      if (where !== placed) {
        placed = where;
        canvas.style.left = r[0] / dpr + 'px';
        canvas.style.top = r[1] / dpr + 'px';
        canvas.style.width = r[2] / dpr + 'px';
        canvas.style.height = r[3] / dpr + 'px';
        canvas.classList.toggle('whole', r[2] === pw * kx && r[3] === ph * ky);
        if (canvas.width !== pw * kx || canvas.height !== ph * ky) {
          canvas.width = pw * kx;  // which clears it
          canvas.height = ph * ky;
          blitted = false;
        }
      }
      if (picture.width !== pw || picture.height !== ph) {
        picture.width = pw;
        picture.height = ph;
        drawnVersion = -1;
      }
    }
    function draw() {
      layout();
      const version = api.pictureVersion();
      if (version !== drawnVersion) {
        const w = api.width(), h = api.height();
        const pixels = new Uint8ClampedArray(M.HEAPU8.buffer, api.rgba(), w * h * 4);
        picture2d.putImageData(new ImageData(pixels, w, h), 0, 0);
        drawnVersion = version;
        blitted = false;
      }
      if (!blitted) {
        context2d.imageSmoothingEnabled = false;
        context2d.drawImage(picture, 0, 0, canvas.width, canvas.height);
        blitted = true;
      }
      qvx.shownFrame = api.shownFrame();
    }
    window.addEventListener('resize', () => { layout(); draw(); });
    document.addEventListener('fullscreenchange', () => { layout(); draw(); });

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
      soundFollows();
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
    // qvx.soundTap = [] collects the machine's sound as it is made (tests).
    qvx.soundTap = null;
    function pushSound() {
      const count = api.audioCount();
      if (qvx.soundTap && count > 0) qvx.soundTap.push(new Int16Array(M.HEAP16.buffer, api.audio(), count).slice());
      if (count > 0 && sound && sound.node && sound.ctx.state === 'running') {
        const samples = new Int16Array(M.HEAP16.buffer, api.audio(), count).slice();
        sound.node.port.postMessage(samples.buffer, [samples.buffer]);
        sound.pushed += count / 2;
        qvx.soundFrames = sound.pushed;
      }
      api.audioClear();  // sound made before the speakers run is not kept
    }
    // After a seek the queued sound is of the moment left.
    function flushSound() {
      if (!sound || !sound.node) return;
      sound.node.port.postMessage({ flush: true });
      if (sound.report) sound.report = { ...sound.report, played: sound.pushed };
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
    function stepVolume(delta) {
      volumeSlider.value = String(Math.max(0, Math.min(100, Number(volumeSlider.value) + delta)));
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
    const fullscreenButton = $('fullscreen');
    fullscreenButton.addEventListener('click', () => { toggleFullscreen(); fullscreenButton.blur(); });
    // The picture as it is, as a PNG download named after its frame.
    function saveScreenshot() {
      picture.toBlob((blob) => {
        if (!blob) return;
        const a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = `qvx-intro-frame-${qvx.shownFrame}.png`;
        a.click();
        setTimeout(() => URL.revokeObjectURL(a.href), 10000);
      }, 'image/png');
    }

    // ---- Play, pause and the timeline ------------------------------------------------------
    let paused = false;         // by the user, a link's moment or an embed's poster
    let hidden = false;         // the page is hidden, or an embed scrolled out of view
    let waitingGesture = false; // the first click or key plays
    let rafId = 0;
    let holdFrames = 0;         // after a seek: animation frames that show it before play goes on
    let seekWaiters = [];
    let scrubTo = null;
    function running() { return !paused && !hidden && !qvx.error; }
    function schedule() { if (!rafId) rafId = requestAnimationFrame(onAnimationFrame); }
    function soundFollows() {
      if (!sound) return;
      if (running()) sound.ctx.resume(); else sound.ctx.suspend();
    }
    function setPaused(value) {
      if (value === paused && !waitingGesture) return;
      paused = value;
      waitingGesture = false;
      playButton.hidden = true;
      qvx.paused = paused;
      pauseButton.textContent = paused ? 'Play' : 'Pause';
      if (!paused) api.resync();
      soundFollows();
      schedule();
      postState();
    }
    function setHidden(value) {
      if (value === hidden) return;
      hidden = value;
      if (!hidden) api.resync();
      soundFollows();
      schedule();
    }
    // ---- Keyframes ---------------------------------------------------------------------------
    // The session's timeline keeps the machine's state every 2,000 frames inside the module and
    // seeks by way of them; the page only reports them and can turn them off (the bench's
    // straight runs from frame 0).
    Object.defineProperty(qvx, 'keyframesEnabled', {
      get: () => !!api.keyframesEnabled(),
      set: (on) => api.setKeyframesEnabled(on ? 1 : 0),
      enumerable: true,
    });
    qvx.keyframes = () => ({ count: api.keyframeCount(), bytes: api.keyframeBytes() });
    // Goes to `target`; false if the machine would not boot.
    function travel(target) {
      api.seek(target);
      return !!api.seekOk();
    }

    qvx.play = () => { startSound(); setPaused(false); };
    qvx.pause = () => setPaused(true);
    // Goes to `frame`; resolves once the canvas shows it, with qvx.shownFrame equal to it.
    qvx.seek = (frame) => new Promise((resolve, reject) => {
      const target = Math.floor(Number(frame));
      if (!Number.isFinite(target) || target < 0) {
        reject(new Error(`seek: ${frame} is not a frame`));
        return;
      }
      const started = performance.now();
      const ok = travel(target);
      qvx.lastSeekMs = performance.now() - started;
      qvx.lastSeekFromKeyframe = ok && !!api.lastSeekFromKeyframe();
      if (!ok) {
        fail('qvx-intro: ' + api.error());
        reject(new Error(qvx.error));
        return;
      }
      flushSound();
      api.audioClear();
      api.resync();
      againButton.hidden = true;
      draw();
      refreshKeys();
      update(performance.now());
      updateTimeline(true);
      seekWaiters.push(() => resolve(target));
      holdFrames = 2;
      schedule();
    });
    function step(delta) {
      setPaused(true);
      return qvx.seek(Math.max(0, qvx.shownFrame + delta)).then(postState);
    }
    pauseButton.addEventListener('click', () => { if (paused) qvx.play(); else qvx.pause(); pauseButton.blur(); });
    for (const [id, delta] of [['back-second', -70], ['back-frame', -1], ['next-frame', 1], ['next-second', 70]]) {
      const button = $(id);
      button.addEventListener('click', () => { step(delta); button.blur(); });
    }
    scrub.addEventListener('input', () => { scrubTo = Number(scrub.value); schedule(); });
    scrub.addEventListener('change', () => scrub.blur());
    playButton.addEventListener('click', (e) => {
      e.stopPropagation();
      if (qvx.ended && !againButton.hidden) restart(); else qvx.play();
    });

    let chaptersText = '';
    let timelineAt = -1;
    function updateTimeline(force) {
      if (embed) return;
      if (force || qvx.shownFrame % 35 === 0 || !chaptersText) {
        const text = api.chaptersJson();
        if (text !== chaptersText) {
          chaptersText = text;
          qvx.chapters = JSON.parse(text).map(([name, frame]) => ({ name, frame }));
        }
        const last = qvx.chapters.length ? qvx.chapters[qvx.chapters.length - 1].frame : 0;
        const duration = Math.ceil((Math.max(api.furthest(), last + 141, 700) + 1) / 350) * 350;
        if (duration !== qvx.duration) {
          qvx.duration = duration;
          scrub.max = String(duration);
          chapterMarks.replaceChildren(...qvx.chapters.map((c) => {
            const mark = document.createElement('span');
            mark.style.left = `${(100 * c.frame) / duration}%`;
            mark.title = `${c.name}: frame ${c.frame}`;
            return mark;
          }));
        } else if (force || chapterMarks.childElementCount !== qvx.chapters.length) {
          qvx.duration = -1;
          return updateTimeline(true);
        }
      }
      if (timelineAt === qvx.shownFrame && !force) return;
      timelineAt = qvx.shownFrame;
      if (scrubTo === null && document.activeElement !== scrub) scrub.value = String(qvx.shownFrame);
      clock.textContent = `frame ${qvx.shownFrame} \u00b7 ${timeOf(qvx.shownFrame)}`;
      let name = '';
      for (const c of qvx.chapters) if (c.frame <= qvx.shownFrame) name = c.name;
      chapterLabel.textContent = name;
    }

    // A link to this moment of this session.
    function encodeKeys(script) {
      return encodeURIComponent(script).replace(/%3A/gi, ':').replace(/%2B/gi, '+');
    }
    qvx.link = () => {
      const parts = ['card=' + api.cardName()];
      const keys = api.linkKeys();
      if (keys) parts.push('keys=' + encodeKeys(keys));
      if (api.autoplay()) parts.push('autoplay');
      parts.push('t=' + qvx.shownFrame, 'v=' + encodeURIComponent(version));
      return location.origin + location.pathname + '?' + parts.join('&');
    };
    $('copy-link').addEventListener('click', (e) => {
      e.currentTarget.blur();
      let link;
      try {
        link = qvx.link();
      } catch (error) {
        say(String(error.message));
        return;
      }
      linkField.value = link;
      linkField.hidden = false;
      const copied = navigator.clipboard ? navigator.clipboard.writeText(link) : Promise.reject();
      copied.then(() => {}, () => linkField.select());
    });

    // ---- Keys and taps -------------------------------------------------------------------
    // The page's own keys are the window's: Alt+Enter for fullscreen, Pause, Ctrl+F5 for a
    // screenshot (a PNG download), Ctrl+F8 to mute, Ctrl+F9 and Ctrl+F10 for the volume (F11
    // is the browser's). While paused, Left and Right step a frame, with Shift a second, with
    // Ctrl ten seconds, and Home goes to frame 0. Other keys with Ctrl, Alt or Meta are the
    // browser's.
    const kBrowserKeys = new Set(['F5', 'F11', 'F12']);
    const kModifiers = new Set(['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight',
                                'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight']);
    document.addEventListener('keydown', (e) => {
      if (embed && !document.hasFocus()) return;
      if (e.target && e.target.tagName === 'INPUT' && e.target.type === 'text') return;
      startSound();
      if (e.altKey && e.code === 'Enter') {
        if (!e.repeat) toggleFullscreen();
        e.preventDefault();
        return;
      }
      if (e.code === 'Pause') {
        if (!e.repeat) { if (paused) qvx.play(); else qvx.pause(); }
        e.preventDefault();
        return;
      }
      if (e.ctrlKey && ['F5', 'F8', 'F9', 'F10'].includes(e.code)) {
        if (!e.repeat) {
          if (e.code === 'F5') saveScreenshot();
          if (e.code === 'F8') toggleMute();
        }
        if (e.code === 'F9') stepVolume(-10);
        if (e.code === 'F10') stepVolume(10);
        e.preventDefault();
        return;
      }
      if (kBrowserKeys.has(e.code)) return;
      if (waitingGesture && !kModifiers.has(e.code)) {
        // The first key plays a link's moment, and goes no further.
        qvx.play();
        e.preventDefault();
        return;
      }
      if (paused) {
        const steps = { ArrowRight: 1, ArrowLeft: -1 };
        if (e.code in steps) {
          step(steps[e.code] * (e.ctrlKey ? 700 : e.shiftKey ? 70 : 1));
        } else if (e.code === 'Home') {
          qvx.seek(0).then(postState);
        }
        e.preventDefault();
        return;
      }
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
    document.addEventListener('pointerdown', (e) => {
      startSound();
      if (waitingGesture && (e.target === monitor || e.target === canvas)) qvx.play();
    });
    monitor.addEventListener('pointerup', (e) => {
      if (e.pointerType === 'touch' && running()) api.tap();
    });

    // Hidden, or an embed out of view: the machine stops until it is back.
    let outOfView = false;
    const followVisibility = () => setHidden(document.hidden || outOfView);
    document.addEventListener('visibilitychange', followVisibility);
    if (embed && window.IntersectionObserver) {
      new IntersectionObserver((entries) => {
        outOfView = !entries[entries.length - 1].isIntersecting;
        followVisibility();
      }).observe(monitor);
    }

    // ---- The embed's messages ------------------------------------------------------------
    // Play, pause, seek and state from the embedding page, if its origin is on the list the
    // embed's address gives (?origin=, comma-separated); without a list, only the page's own
    // origin. The state goes back to those origins.
    const allowed = new Set();
    for (const origin of api.origins().split(',').map((o) => o.trim()).filter(Boolean)) {
      let parsedOrigin = '';
      try { parsedOrigin = new URL(origin).origin; } catch {}
      if (parsedOrigin && parsedOrigin !== 'null' && parsedOrigin === origin) {
        allowed.add(origin);
      } else {
        say(`qvx-intro: origin '${origin}' is not an origin like https://example.org; ignored`);
      }
    }
    if (!allowed.size) allowed.add(location.origin);
    qvx.allowedOrigins = [...allowed];
    function postState() {
      if (!embed || window.parent === window) return;
      const state = { qvx: 'state', frame: qvx.frame, shownFrame: qvx.shownFrame, paused,
                      hidden, ended: qvx.ended, mode: qvx.mode };
      for (const origin of allowed) window.parent.postMessage(state, origin);
    }
    window.addEventListener('message', (e) => {
      if (!embed) return;
      if (!allowed.has(e.origin)) {
        ++qvx.ignoredMessages;
        return;
      }
      const data = e.data;
      if (!data || typeof data !== 'object') return;
      if (data.qvx === 'play') qvx.play();
      else if (data.qvx === 'pause') qvx.pause();
      else if (data.qvx === 'seek') qvx.seek(data.frame).then(postState, () => {});
      else if (data.qvx === 'state') postState();
    });

    // ---- Play again ----------------------------------------------------------------------
    function restart() {
      if (!api.start()) {
        fail('qvx-intro: ' + api.error());
        return;
      }
      flushSound();
      drawnVersion = -1;
      lastEnded = false;
      history.length = 0;
      againButton.hidden = true;
      playButton.hidden = true;
      playButton.textContent = '\u25b6 Play';
      draw();
      refreshKeys();
      update(performance.now());
      updateTimeline(true);
      setPaused(false);
      postState();
    }
    againButton.addEventListener('click', () => { againButton.blur(); restart(); });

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
        postState();
      }
      if (qvx.ended && againButton.hidden && !paused) {
        againButton.hidden = false;
        if (embed) {
          playButton.textContent = '\u21bb Play again';
          playButton.hidden = false;
        }
      }
    }
    // The received keys, kept as they grow: only the new ones are read.
    let keysGeneration = -1;
    function refreshKeys() {
      const generation = api.keysGeneration(), count = api.keysCount();
      if (generation !== keysGeneration || count < qvx.keys.length) {
        keysGeneration = generation;
        qvx.keys = [];
      }
      if (count > qvx.keys.length) {
        for (const [frame, code, e0, release] of JSON.parse(api.keysJson(qvx.keys.length)))
          qvx.keys.push({ frame, code, e0: !!e0, release: !!release });
      }
      return qvx.keys;
    }
    qvx.refreshKeys = refreshKeys;
    // The picture as it is, with the frame it shows: RGBA bytes in base64.
    qvx.grab = () => {
      const data = picture2d.getImageData(0, 0, picture.width, picture.height).data;
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      }
      return { frame: qvx.shownFrame, width: picture.width, height: picture.height, rgba: btoa(text) };
    };

    function onAnimationFrame(now) {
      rafId = 0;
      ++qvx.animationFrames;
      if (scrubTo !== null) {
        const to = scrubTo;
        scrubTo = null;
        qvx.seek(to);
      }
      if (holdFrames > 0) {
        // The sought frame stays on the canvas for a painted frame before anything moves.
        if (--holdFrames === 0) {
          const waiters = seekWaiters;
          seekWaiters = [];
          for (const resolve of waiters) resolve();
        }
        schedule();
        return;
      }
      if (!running()) return;  // nothing runs until play goes on
      const started = performance.now();
      api.tick(now, queuedSeconds());
      qvx.busyMs += performance.now() - started;
      if (api.ticked() > 0) {
        draw();
        refreshKeys();
      }
      pushSound();
      update(now);
      updateTimeline(false);
      schedule();
    }

    qvx.ready = true;
    draw();
    update(performance.now());
    updateTimeline(true);
    if (startFrame >= 0 || embed) {
      // A link's moment, or an embed's poster: shown, and paused until the first gesture.
      const opened = startFrame > 0 ? qvx.seek(startFrame) : Promise.resolve(0);
      paused = true;
      qvx.paused = true;
      pauseButton.textContent = 'Play';
      waitingGesture = true;
      playButton.hidden = false;
      opened.then(() => { qvx.opened = true; postState(); });
    } else {
      qvx.opened = true;
    }
    schedule();
  }).catch((e) => fail('qvx-intro: ' + e));
})();
