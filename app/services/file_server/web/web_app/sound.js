// Hears this computer's sound in the browser. The page's sound socket is one of the computer's
// sound links: the page says hello, answers the computer's pings, asks for its sound on one
// stream and plays the 10 ms packets that come back through an AudioContext.

const PATH = "/peer-api/audio";
// The stream number this page asks on: the side that opens the socket numbers from 1.
const STREAM = 1;
const RATE = 48000;
const FRAMES = 480;
const PACKET_SECONDS = FRAMES / RATE;
const HEADER = 18;
// How far ahead of the output the first packet is placed: room for the network's jitter.
const LEAD = 0.08;
// A packet whose place is nearer than this to the output can no longer be started in time.
const MARGIN = 0.005;
// Past this much sound queued the sender runs ahead of our output clock: a packet is skipped.
const MOST_AHEAD = LEAD + 0.08;
// After this many late packets in a row the sound has fallen behind for good: start afresh.
const LATE_RUN = 10;
// Without an answer by then, the computer is most likely asking its owner.
const ASKING_AFTER_MS = 700;

// The words a computer sends as its display name, as far as they are fit to show.
function nameOf(value) {
  if (typeof value !== "string") return null;
  const name = value.trim();
  return name && name.length <= 120 ? name : null;
}

// One audio packet: "VA", version 1, 1 or 2 channels, a reserved 0, the stream, the sequence
// number and the sender's time, then 480 frames of 16-bit samples. Null for anything else.
export function decodePacket(bytes) {
  if (bytes.byteLength < HEADER) return null;
  const view = new DataView(bytes);
  const channels = view.getUint8(3);
  if (view.getUint8(0) !== 0x56 || view.getUint8(1) !== 0x41 || view.getUint8(2) !== 1 || view.getUint8(4) !== 0 ||
      (channels !== 1 && channels !== 2) || bytes.byteLength !== HEADER + channels * FRAMES * 2) return null;
  return { channels, stream: view.getUint8(5), seq: view.getUint32(6, true), view };
}

function freshCounts() {
  return { received: 0, decoded: 0, bad: 0, gaps: 0, late: 0, skipped: 0, played: 0, channels: 0,
           frames: 0, squares: 0, crossings: 0, last: 0 };
}

// What the running listener heard so far: packets received, decoded and played, and the level
// and zero-crossing frequency of the first channel as decoded, for the page's own checks.
let counts = freshCounts();
export function heardSoFar() {
  const seconds = counts.frames / RATE;
  return { received: counts.received, decoded: counts.decoded, bad: counts.bad, gaps: counts.gaps,
           late: counts.late, skipped: counts.skipped, played: counts.played, channels: counts.channels,
           level: counts.frames ? Math.sqrt(counts.squares / counts.frames) : 0,
           hz: seconds ? counts.crossings / 2 / seconds : 0, at: performance.now() };
}

function measure(samples) {
  for (const x of samples) {
    if (counts.frames > 0 && (x >= 0) !== (counts.last >= 0)) counts.crossings++;
    counts.squares += x * x;
    counts.last = x;
    counts.frames++;
  }
}

// Places each packet by its sequence number on the output's clock, so the network's jitter
// does not reach the sound; a packet whose time has passed is dropped.
class PacketPlayer {
  constructor(context) {
    this.context = context;
    this.firstSeq = null;
    this.firstTime = 0;
    this.lastSeq = null;
    this.lateRun = 0;
  }

  play(packet) {
    if (this.lastSeq !== null && packet.seq !== ((this.lastSeq + 1) >>> 0)) counts.gaps++;
    this.lastSeq = packet.seq;
    const buffer = this.context.createBuffer(packet.channels, FRAMES, RATE);
    for (let c = 0; c < packet.channels; c++) {
      const out = buffer.getChannelData(c);
      for (let i = 0; i < FRAMES; i++) out[i] = packet.view.getInt16(HEADER + 2 * (i * packet.channels + c), true) / 32768;
    }
    counts.decoded++;
    counts.channels = packet.channels;
    measure(buffer.getChannelData(0));

    const now = this.context.currentTime;
    if (this.firstSeq === null) {
      this.firstSeq = packet.seq;
      this.firstTime = now + LEAD;
    }
    // Signed, so a wrapped sequence number still counts forward.
    const at = this.firstTime + ((packet.seq - this.firstSeq) | 0) * PACKET_SECONDS;
    if (at < now + MARGIN) {
      counts.late++;
      if (++this.lateRun >= LATE_RUN) this.firstSeq = null;
      return;
    }
    this.lateRun = 0;
    if (at > now + MOST_AHEAD) {
      counts.skipped++;
      this.firstTime -= PACKET_SECONDS;
      return;
    }
    const node = this.context.createBufferSource();
    node.buffer = buffer;
    node.connect(this.context.destination);
    node.onended = () => { counts.played++; };
    node.start(at);
  }
}

// One listening session: start() opens the socket, stop() or the computer ends it. onChange is
// told every state ("connecting", "waiting", "starting", "playing", and the ends "idle",
// "refused", "stopped", "lost") with the words to show.
export class SoundListener {
  constructor(onChange) {
    this.onChange = onChange;
    this.state = "idle";
    this.socket = null;
    this.context = null;
  }

  get active() {
    return this.state === "connecting" || this.state === "waiting" || this.state === "starting" ||
      this.state === "playing";
  }

  // Called from the person's press: a browser lets sound start only from one.
  start() {
    if (this.active) return;
    counts = freshCounts();
    this.computer = "this computer";
    this.opened = false;
    this.asked = false;
    try {
      this.context = new AudioContext({ sampleRate: RATE, latencyHint: "interactive" });
    } catch (error) {
      this.end("lost", "This browser cannot play sound");
      return;
    }
    this.player = new PacketPlayer(this.context);
    const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + PATH);
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      this.opened = true;
      this.send({ type: "hello", v: 1, id: "browser", name: "Browser", has: [] });
    };
    socket.onmessage = (event) => this.receive(event.data);
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.end("lost", this.opened ? "Connection lost" : "Could not reach " + this.computer);
    };
    this.socket = socket;
    this.set("connecting", "Connecting…");
  }

  // The person's stop, or the page going away.
  stop() {
    if (!this.active) return;
    if (this.state !== "connecting") this.send({ type: "stop", stream: STREAM });
    this.end("idle", "");
  }

  set(state, text) {
    this.state = state;
    this.onChange(state, text);
  }

  end(state, text) {
    clearTimeout(this.asking);
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close();
    if (this.context) this.context.close().catch(() => {});
    this.context = null;
    this.set(state, text);
  }

  send(message) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(message));
  }

  waiting() {
    this.set("waiting", "Waiting for the owner of " + this.computer + " to allow it…");
  }

  receive(data) {
    const arrived = Math.round(performance.now() * 1000);
    if (typeof data !== "string") {
      counts.received++;
      const packet = decodePacket(data);
      if (!packet) counts.bad++;
      // The first packets may overtake the answer that says they are coming.
      else if (packet.stream === STREAM && this.active && this.asked) this.player.play(packet);
      return;
    }
    let message;
    try {
      message = JSON.parse(data);
    } catch (ignored) {
      return;
    }
    if (!message || typeof message !== "object") return;
    const mine = message.stream === STREAM;
    switch (message.type) {
      case "hello":
        this.computer = nameOf(message.name) || this.computer;
        if (this.state === "connecting" && !this.asked) this.ask();
        break;
      case "ping":
        this.send({ type: "pong", t: message.t, theirs: arrived });
        break;
      case "step":
        if (mine && (this.state === "connecting" || this.state === "waiting")) {
          if (message.step === "ask") this.waiting();
          else this.set("starting", "Starting on " + this.computer);
        }
        break;
      case "answer":
        if (mine && this.active && this.state !== "playing") this.answered(message);
        break;
      case "stop":
        if (mine && this.active) this.end("stopped", this.computer + " stopped it");
        break;
    }
  }

  ask() {
    this.asked = true;
    this.send({ type: "ask", stream: STREAM, what: "sound" });
    this.asking = setTimeout(() => { if (this.state === "connecting") this.waiting(); }, ASKING_AFTER_MS);
  }

  answered(answer) {
    clearTimeout(this.asking);
    if (answer.ok === true) {
      this.set("playing", "Playing the sound of " + this.computer);
      return;
    }
    // "closed" is the link's own word, not a reason a person can act on.
    const why = typeof answer.why === "string" && answer.why.trim() && answer.why !== "closed"
      ? answer.why : this.computer + " did not allow it";
    this.end("refused", why);
  }
}
