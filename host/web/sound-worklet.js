// The machine's sound on its way to the speakers: a ring of stereo frames that the page fills
// with each animation frame's sound and the audio thread drains, 128 frames a call. It starts
// (and, after running dry, starts again) once a little is queued, and reports what it played.
class QvxSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const seconds = 2;
    this.capacity = Math.ceil(sampleRate * seconds);
    this.left = new Float32Array(this.capacity);
    this.right = new Float32Array(this.capacity);
    this.read = 0;
    this.queued = 0;
    this.startFrames = Math.round(sampleRate * (options.processorOptions.startSeconds || 0.05));
    this.playing = false;
    this.played = 0;      // frames taken from the ring
    this.underruns = 0;   // times the ring ran dry while playing
    this.dropped = 0;     // frames that found the ring full
    this.squares = 0;     // sum of squares since the last report
    this.squareCount = 0;
    this.calls = 0;
    this.port.onmessage = (e) => {
      if (e.data instanceof ArrayBuffer) {
        this.push(new Int16Array(e.data));
      } else if (e.data && e.data.flush) {
        // A seek: what is queued belongs to the moment left; it counts as played, so that the
        // page's count of what is ahead stays true.
        this.played += this.queued;
        this.queued = 0;
        this.playing = false;
        this.report();
      }
    };
  }

  report() {
    this.port.postMessage({
      played: this.played, queued: this.queued, underruns: this.underruns,
      dropped: this.dropped, rms: this.squareCount ? Math.sqrt(this.squares / this.squareCount) : 0,
      time: currentTime,
    });
    this.squares = 0;
    this.squareCount = 0;
  }

  push(samples) {
    const frames = samples.length >> 1;
    for (let i = 0; i < frames; ++i) {
      if (this.queued === this.capacity) {
        this.dropped += frames - i;
        break;
      }
      const at = (this.read + this.queued) % this.capacity;
      this.left[at] = samples[2 * i] / 32768;
      this.right[at] = samples[2 * i + 1] / 32768;
      ++this.queued;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const l = out[0], r = out[1] || out[0];
    const n = l.length;
    if (!this.playing && this.queued >= this.startFrames) this.playing = true;
    for (let i = 0; i < n; ++i) {
      if (this.playing && this.queued > 0) {
        l[i] = this.left[this.read];
        r[i] = this.right[this.read];
        this.read = (this.read + 1) % this.capacity;
        --this.queued;
        ++this.played;
      } else {
        if (this.playing) {
          this.playing = false;
          ++this.underruns;
        }
        l[i] = 0;
        r[i] = 0;
      }
      this.squares += l[i] * l[i] + r[i] * r[i];
      this.squareCount += 2;
    }
    if (++this.calls % 8 === 0) this.report();
    return true;
  }
}

registerProcessor('qvx-sound', QvxSound);
