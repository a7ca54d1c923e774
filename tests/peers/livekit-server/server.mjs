// A LiveKit-compatible signalling server for tests, with werift as the media
// peer. It speaks JSON lines: events on stdout ({"ev": ...}), commands on
// stdin ({"cmd": ...}). Start: node server.mjs --host <address> [--ivf <prefix>];
// with --ivf the VP8 frames of each track a session publishes go to
// <prefix>.<session>.<track>.ivf (a republished screen gets a file of its
// own), which ffmpeg decodes. Viewers (a browser's peer connection, for the
// demo's teacher page) get the latest screen track forwarded live:
// {"cmd":"viewer_offer","id"} answers {"ev":"viewer_offer","id","sdp"} and
// {"cmd":"viewer_answer","id","sdp"} completes it.
import http from "node:http";
import readline from "node:readline";
import { WebSocketServer } from "ws";
import * as lk from "@livekit/protocol";
import { RTCPeerConnection } from "werift";
import { Viewers } from "./viewers.mjs";
import { Vp8Recorder } from "./vp8_recorder.mjs";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const host = args.host || "127.0.0.1";

// LKT_DEBUG=1 copies every event to stderr, which the test leaves visible.
const report = (ev) => {
  const line = JSON.stringify(ev) + "\n";
  process.stdout.write(line);
  if (process.env.LKT_DEBUG) process.stderr.write(line);
};

// Tokens are JWTs whose signature is not checked; an expired one is refused
// the way a real server refuses it.
function readToken(token) {
  const parts = (token || "").split(".");
  if (parts.length !== 3) return { error: "invalid token: malformed" };
  let claims;
  try {
    claims = JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8"));
  } catch (_) {
    return { error: "invalid token: undecodable" };
  }
  if (typeof claims.exp === "number" && claims.exp * 1000 < Date.now()) return { error: "invalid token: token is expired" };
  return { identity: claims.sub || "anonymous", name: claims.name || "", room: claims.video?.room || "room" };
}

// The client sends the token in the query or as a bearer header.
function tokenOf(req, url) {
  const auth = req.headers.authorization || "";
  return auth.startsWith("Bearer ") ? auth.slice(7) : url.searchParams.get("access_token");
}

// werift answers the client's idle recvonly sections with port 0 yet keeps
// them in the BUNDLE group, whose first mid then names a rejected section:
// libwebrtc never nominates a pair and the publisher connection hangs. An
// inactive section on the discard port is what an answer without media says.
function acceptInactive(sdp) {
  return sdp
    .split(/(?=\r\nm=)/)
    .map((section) => (/\r\na=inactive/.test(section) ? section.replace(/^(\r\nm=\w+) 0 /, "$1 9 ") : section))
    .join("");
}

const participantInfo = (sid, identity, name) =>
  new lk.ParticipantInfo({
    sid, identity, name, state: lk.ParticipantInfo_State.ACTIVE, joinedAt: BigInt(Math.floor(Date.now() / 1000)),
    permission: new lk.ParticipantPermission({ canPublish: true, canSubscribe: true, canPublishData: true }),
  });

let session = null;  // the latest signalling connection
let sessions = 0;
const viewers = new Viewers(report);

class Session {
  constructor(ws, who) {
    this.ws = ws;
    this.who = who;
    this.number = ++sessions;
    this.tracks = 0;
    this.received = 0;
    this.rtp = 0;
    this.subChannels = {};
    // No STUN server: the namespace has no way out and host candidates do.
    this.pub = new RTCPeerConnection({ iceUseIpv6: false, iceServers: [] });
    this.sub = new RTCPeerConnection({ iceUseIpv6: false, iceServers: [] });
    this.payloadNames = {};
    for (const [pc, target] of [[this.pub, lk.SignalTarget.PUBLISHER], [this.sub, lk.SignalTarget.SUBSCRIBER]]) {
      pc.onIceCandidate.subscribe((c) => {
        if (!c) return;
        this.send("trickle", new lk.TrickleRequest({ candidateInit: JSON.stringify(c.toJSON()), target }));
      });
    }
    this.pub.onDataChannel.subscribe((dc) => {
      report({ ev: "client_channel", label: dc.label });
      dc.onMessage.subscribe((data) => this.onClientData(dc.label, data));
    });
    this.pub.onTrack.subscribe((track) => {
      this.received += 1;
      const transceiver = this.pub.getTransceivers().find((t) => t.receiver.tracks.includes(track));
      const keyFrame = () => transceiver?.receiver.sendRtcpPLI(track.ssrc).catch(() => {});
      const recorder = args.ivf ? new Vp8Recorder(`${args.ivf}.${this.number}.${this.received}.ivf`) : null;
      let first = true;
      track.onReceiveRtp.subscribe((rtp) => {
        this.rtp += 1;
        if (first) {
          first = false;
          report({ ev: "track_rtp", t: Date.now() });
        }
        const vp8 = this.payloadNames[rtp.header.payloadType] === "VP8";
        if (vp8) viewers.forward(track, rtp, keyFrame);
        if (recorder && vp8) {
          const frames = recorder.push(rtp);
          if (frames === 1) report({ ev: "vp8_frame", count: frames, file: recorder.path });
        }
        if (this.rtp === 1 || this.rtp % 100 === 0) {
          report({ ev: "rtp", count: this.rtp, codec: this.payloadNames[rtp.header.payloadType] || String(rtp.header.payloadType), t: Date.now() });
        }
      });
    });
    this.pub.connectionStateChange.subscribe((s) => report({ ev: "publisher_state", state: s }));
    this.pub.iceConnectionStateChange.subscribe((s) => report({ ev: "publisher_ice", state: s }));
  }

  send(kind, value) {
    if (this.ws.readyState !== 1) return;
    this.ws.send(new lk.SignalResponse({ message: { case: kind, value } }).toBinary());
  }

  join() {
    this.send("join", new lk.JoinResponse({
      room: new lk.Room({ sid: "RM_test", name: this.who.room }),
      participant: participantInfo(`PA_student${this.number}`, this.who.identity, this.who.name),
      otherParticipants: [participantInfo("PA_teacher", "teacher", "Teacher")],
      serverVersion: "1.8.0",
      subscriberPrimary: false,
      pingInterval: 2,
      pingTimeout: 20,
      serverInfo: new lk.ServerInfo({ version: "1.8.0", protocol: 15 }),
    }));
    report({ ev: "joined", identity: this.who.identity, session: this.number });
    this.offerSubscriber().catch((e) => report({ ev: "error", where: "subscriber offer", message: String(e) }));
  }

  async offerSubscriber() {
    for (const [label, options] of [["_reliable", { ordered: true }], ["_lossy", { ordered: false, maxRetransmits: 0 }]]) {
      const dc = this.sub.createDataChannel(label, options);
      dc.stateChanged.subscribe((state) => {
        if (state === "open") {
          this.subChannels[label] = dc;
          if (Object.keys(this.subChannels).length === 2) report({ ev: "server_channels_open", session: this.number });
        }
      });
    }
    const offer = await this.sub.createOffer();
    await this.sub.setLocalDescription(offer);
    this.send("offer", new lk.SessionDescription({ type: "offer", sdp: this.sub.localDescription.sdp, id: 1 }));
  }

  async onMessage(bytes) {
    const req = lk.SignalRequest.fromBinary(new Uint8Array(bytes));
    const { case: kind, value } = req.message;
    switch (kind) {
      case "offer": {
        for (const m of value.sdp.matchAll(/a=rtpmap:(\d+) ([^/\r\n]+)/g)) this.payloadNames[Number(m[1])] = m[2];
        const videoSections = value.sdp.split(/\r?\nm=/).filter((s) => s.startsWith("video"));
        report({
          ev: "offer",
          video_sending: videoSections.filter((s) => /a=(sendonly|sendrecv)/.test(s)).length,
          simulcast: /a=simulcast/.test(value.sdp),
        });
        await this.pub.setRemoteDescription({ type: "offer", sdp: value.sdp });
        await this.pub.setLocalDescription(await this.pub.createAnswer());
        // werift hands an idle (inactive) transceiver to the next section the
        // client adds, whatever its kind, and loses the idle one's mid: the
        // next offer then fails. Pinning them keeps every mid in place.
        for (const t of this.pub.getTransceivers()) t.usedForSender = true;
        const answer = acceptInactive(this.pub.localDescription.sdp);
        this.send("answer", new lk.SessionDescription({ type: "answer", sdp: answer, id: value.id }));
        if (process.env.LKT_DEBUG) report({ ev: "debug_sdp", offer: value.sdp, answer });
        break;
      }
      case "answer":
        await this.sub.setRemoteDescription({ type: "answer", sdp: value.sdp });
        break;
      case "trickle": {
        const pc = value.target === lk.SignalTarget.SUBSCRIBER ? this.sub : this.pub;
        const init = JSON.parse(value.candidateInit);
        if (init.candidate) await pc.addIceCandidate(init).catch((e) => report({ ev: "error", where: "candidate", message: String(e) }));
        break;
      }
      case "addTrack": {
        this.tracks += 1;
        report({
          ev: "add_track", name: value.name, source: lk.TrackSource[value.source], layers: value.layers.length,
          codecs: value.simulcastCodecs.map((c) => c.codec),
        });
        this.send("trackPublished", new lk.TrackPublishedResponse({
          cid: value.cid,
          track: new lk.TrackInfo({
            sid: `TR_video${this.number}_${this.tracks}`, name: value.name, type: value.type, source: value.source,
            width: value.width, height: value.height, simulcast: false, mimeType: "video/VP8", layers: value.layers,
          }),
        }));
        break;
      }
      case "ping":
        this.send("pong", value);
        break;
      case "pingReq":
        this.send("pongResp", new lk.Pong({ lastPingTimestamp: value.timestamp, timestamp: BigInt(Date.now()) }));
        break;
      case "leave":
        report({ ev: "client_leave", session: this.number });
        break;
      default:
        break;
    }
  }

  onClientData(label, data) {
    let packet;
    try {
      packet = lk.DataPacket.fromBinary(new Uint8Array(data));
    } catch (e) {
      report({ ev: "error", where: "data packet", message: String(e) });
      return;
    }
    if (packet.value.case !== "user") return;
    const user = packet.value.value;
    // The channel says how a packet travelled; the packet's own (deprecated)
    // kind field is not trustworthy: this SDK version fills it inverted.
    report({
      ev: "data", channel: label, identity: packet.participantIdentity,
      payload: Buffer.from(user.payload).toString("utf8"), topic: user.topic ?? null,
    });
  }

  sendData({ kind, payload, from, topic }) {
    const label = kind === "lossy" ? "_lossy" : "_reliable";
    const dc = this.subChannels[label];
    if (!dc) return report({ ev: "error", where: "send_data", message: "channel not open" });
    const packet = new lk.DataPacket({
      kind: kind === "lossy" ? lk.DataPacket_Kind.LOSSY : lk.DataPacket_Kind.RELIABLE,
      participantIdentity: from,
      value: { case: "user", value: new lk.UserPacket({ participantIdentity: from, payload: Buffer.from(payload, "utf8"), topic }) },
    });
    dc.send(Buffer.from(packet.toBinary()));
    report({ ev: "sent_data", kind });
  }

  // A participant joins the room after the client's join: until this update
  // the client knows nothing of that identity.
  announce({ identity }) {
    this.send("update", new lk.ParticipantUpdate({ participants: [participantInfo(`PA_${identity}`, identity, identity)] }));
    report({ ev: "announced", identity });
  }

  leave(reason, action) {
    this.send("leave", new lk.LeaveRequest({
      canReconnect: action !== lk.LeaveRequest_Action.DISCONNECT, reason: lk.DisconnectReason[reason] ?? 0, action,
    }));
    setTimeout(() => this.close(), 200);
  }

  close() {
    try { this.ws.close(); } catch (_) {}
    this.pub.close().catch(() => {});
    this.sub.close().catch(() => {});
  }
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  if (url.pathname.endsWith("/validate") && !url.pathname.startsWith("/rtc/v1")) {
    const who = readToken(tokenOf(req, url));
    res.writeHead(who.error ? 401 : 200, { "content-type": "text/plain" });
    res.end(who.error || "success");
    return;
  }
  res.writeHead(404);
  res.end("not found");
});
const wss = new WebSocketServer({ noServer: true });
server.on("upgrade", (req, socket, head) => {
  const url = new URL(req.url, "http://x");
  // Only the first signalling version: the client falls back to it.
  if (url.pathname !== "/rtc") {
    socket.end("HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n");
    return;
  }
  const who = readToken(tokenOf(req, url));
  if (who.error) {
    report({ ev: "rejected", reason: who.error });
    socket.end(`HTTP/1.1 401 Unauthorized\r\ncontent-length: ${who.error.length}\r\n\r\n${who.error}`);
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const s = new Session(ws, who);
    session = s;
    // One message at a time: a candidate must not overtake its offer.
    let chain = Promise.resolve();
    ws.on("message", (data) => {
      chain = chain.then(() => s.onMessage(data)).catch((e) => report({ ev: "error", where: "signal", message: String(e) }));
    });
    ws.on("close", () => {
      report({ ev: "signal_closed", session: s.number });
      s.pub.close().catch(() => {});
      s.sub.close().catch(() => {});
    });
    s.join();
  });
});

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  let cmd;
  try { cmd = JSON.parse(line); } catch (_) { return; }
  if (cmd.cmd === "quit") process.exit(0);
  if (cmd.cmd === "viewer_offer") return viewers.offer(cmd.id);
  if (cmd.cmd === "viewer_answer") return viewers.answer(cmd.id, cmd.sdp);
  if (cmd.cmd === "viewer_close") return viewers.close(cmd.id);
  if (!session) return report({ ev: "error", where: cmd.cmd, message: "no session" });
  if (cmd.cmd === "send_data") session.sendData(cmd);
  else if (cmd.cmd === "announce") session.announce(cmd);
  else if (cmd.cmd === "leave") session.leave(cmd.reason || "UNKNOWN_REASON", lk.LeaveRequest_Action.DISCONNECT);
  else if (cmd.cmd === "reconnect") session.leave("UNKNOWN_REASON", lk.LeaveRequest_Action.RECONNECT);
});
process.stdin.on("end", () => process.exit(0));

server.listen(0, host, () => report({ ev: "listening", port: server.address().port }));
