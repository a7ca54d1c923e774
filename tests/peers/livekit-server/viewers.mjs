// Browser peers that watch the student's screen: the latest VP8 track any
// session publishes is forwarded to each of them as it arrives. A new track
// (a republished screen, a new session) takes over with continuous sequence
// numbers and a key frame asked for, so a viewer's decoder carries on.
import { RTCPeerConnection, RTCRtpCodecParameters } from "werift";

const vp8 = () => new RTCRtpCodecParameters({
  mimeType: "video/VP8", clockRate: 90000,
  rtcpFeedback: [{ type: "nack" }, { type: "nack", parameter: "pli" }, { type: "ccm", parameter: "fir" }],
});

export class Viewers {
  constructor(report) {
    this.report = report;
    this.peers = new Map();  // id -> {pc, sender, source}
    this.source = null;      // the track forwarded now
    this.keyFrame = () => {};
  }

  forward(track, rtp, keyFrame) {
    if (this.source !== track) {
      this.source = track;
      this.keyFrame = keyFrame;
      keyFrame();
    }
    if (this.peers.size === 0) return;
    const bytes = rtp.serialize();
    for (const peer of this.peers.values()) {
      if (peer.source !== track) {
        peer.source = track;
        peer.sender.replaceRTP(rtp.header, true);
        keyFrame();
      }
      peer.sender.sendRtp(bytes).catch(() => {});
    }
  }

  async offer(id) {
    try {
      this.close(id);
      const pc = new RTCPeerConnection({ iceUseIpv6: false, iceServers: [], codecs: { video: [vp8()], audio: [] } });
      const { sender } = pc.addTransceiver("video", { direction: "sendonly" });
      const peer = { pc, sender, source: null };
      this.peers.set(id, peer);
      sender.onPictureLossIndication.subscribe(() => this.keyFrame());
      pc.connectionStateChange.subscribe((state) => {
        this.report({ ev: "viewer_state", id, state });
        if (state === "connected") this.keyFrame();
      });
      const gathered = new Promise((resolve) => {
        if (pc.iceGatheringState === "complete") resolve();
        pc.iceGatheringStateChange.subscribe((s) => s === "complete" && resolve());
      });
      await pc.setLocalDescription(await pc.createOffer());
      await gathered;
      this.report({ ev: "viewer_offer", id, sdp: pc.localDescription.sdp });
    } catch (e) {
      this.report({ ev: "error", where: "viewer offer", message: String(e) });
    }
  }

  async answer(id, sdp) {
    const peer = this.peers.get(id);
    if (!peer) return this.report({ ev: "error", where: "viewer answer", message: `no viewer ${id}` });
    try {
      await peer.pc.setRemoteDescription({ type: "answer", sdp });
    } catch (e) {
      this.report({ ev: "error", where: "viewer answer", message: String(e) });
    }
  }

  close(id) {
    const peer = this.peers.get(id);
    if (!peer) return;
    this.peers.delete(id);
    peer.pc.close().catch(() => {});
  }
}
