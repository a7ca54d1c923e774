// Reassembles VP8 frames from RTP packets and appends them to an IVF file.
import fs from "node:fs";

// Length of the VP8 payload descriptor at the start of an RTP payload.
function descriptorLength(p) {
  let n = 1;
  if (p[0] & 0x80) {
    const ext = p[1];
    n = 2;
    if (ext & 0x80) n += p[n] & 0x80 ? 2 : 1;  // picture id, 7 or 15 bits
    if (ext & 0x40) n += 1;                    // TL0PICIDX
    if (ext & 0x30) n += 1;                    // TID / KEYIDX
  }
  return n;
}

export class Vp8Recorder {
  constructor(path) {
    this.path = path;
    this.parts = [];
    this.frames = 0;
    this.width = 0;
    this.height = 0;
    this.fd = fs.openSync(path, "w");
  }

  // Returns the number of whole frames written so far.
  push(rtp) {
    const p = rtp.payload;
    if (!p || p.length < 2) return this.frames;
    const start = (p[0] & 0x10) !== 0 && (p[0] & 0x07) === 0;
    if (start) this.parts = [];
    this.parts.push(p.subarray(descriptorLength(p)));
    if (rtp.header.marker) {
      this.write(Buffer.concat(this.parts), rtp.header.timestamp);
      this.parts = [];
    }
    return this.frames;
  }

  write(frame, timestamp) {
    const key = frame.length >= 10 && (frame[0] & 0x01) === 0 && frame[3] === 0x9d && frame[4] === 0x01 && frame[5] === 0x2a;
    if (this.frames === 0) {
      if (!key) return;  // a decoder needs a key frame first
      this.width = frame.readUInt16LE(6) & 0x3fff;
      this.height = frame.readUInt16LE(8) & 0x3fff;
      const header = Buffer.alloc(32);
      header.write("DKIF", 0);
      header.writeUInt16LE(0, 4);
      header.writeUInt16LE(32, 6);
      header.write("VP80", 8);
      header.writeUInt16LE(this.width, 12);
      header.writeUInt16LE(this.height, 14);
      header.writeUInt32LE(90000, 16);
      header.writeUInt32LE(1, 20);
      header.writeUInt32LE(0, 24);
      fs.writeSync(this.fd, header);
    }
    const head = Buffer.alloc(12);
    head.writeUInt32LE(frame.length, 0);
    head.writeBigUInt64LE(BigInt(timestamp), 4);
    fs.writeSync(this.fd, head);
    fs.writeSync(this.fd, frame);
    this.frames += 1;
  }
}
