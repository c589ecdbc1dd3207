// Address ranges: whether a device's IPv4 address lies in one of this
// computer's networks. Pure: every function works on the text it is given
// and keeps nothing, so that it can be tried on its own.

// A dotted quad as one unsigned number, or NaN when the text is not one.
// Read by hand: it runs for every device of a long list.
function ipValue(text) {
  if (typeof text !== 'string') return NaN;
  let n = 0, part = 0, digits = 0, dots = 0;
  for (let i = 0; i <= text.length; i++) {
    const c = i < text.length ? text.charCodeAt(i) : 46;   // the end closes the last part as a dot does
    if (c >= 48 && c <= 57) {
      part = part * 10 + c - 48;
      if (++digits > 3 || part > 255) return NaN;
    } else if (c === 46 && digits > 0) {
      n = n * 256 + part;
      part = digits = 0;
      dots++;
    } else return NaN;
  }
  return dots === 4 ? n : NaN;
}

// A network as the program writes it: an address of it, "/" and either the
// prefix length ("198.18.0.10/24") or, for a mask that is not a run of ones,
// the mask as eight hexadecimal digits ("198.18.0.10/ffff00ff"). Gives
// { net, mask } (the address kept whole; the mask applies when comparing),
// or null when the text is neither.
const SUBNET = /^([\d.]+)\/(?:(\d{1,2})|([0-9a-fA-F]{8}))$/;
function rangeOf(text) {
  const m = SUBNET.exec(typeof text === 'string' ? text : '');
  if (!m) return null;
  const net = ipValue(m[1]);
  if (isNaN(net)) return null;
  if (m[3] !== undefined) return { net, mask: parseInt(m[3], 16) };
  const len = +m[2];
  if (len > 32) return null;
  return { net, mask: len === 0 ? 0 : (0xffffffff << (32 - len)) >>> 0 };
}

function inRange(ip, range) { return ((ip & range.mask) >>> 0) === ((range.net & range.mask) >>> 0); }

// 169.254.0.0/16: an address a device gave itself for want of DHCP.
function selfAssigned(ip) { return Math.floor(ip / 65536) === 169 * 256 + 254; }

// The ranges of a list of network texts; null when any of them cannot be
// read, since then no address can be said to lie outside them all.
function rangesOf(subnets) {
  const out = subnets.map(rangeOf);
  return out.includes(null) ? null : out;
}

// Whether the address `ipText` lies in none of `ranges` (from rangesOf) and
// is not self-assigned: a device on this computer's wire set for another
// network. False without ranges, or for an address that cannot be read.
function otherRange(ipText, ranges) {
  const ip = ipValue(ipText);
  if (!ranges || !ranges.length || isNaN(ip) || selfAssigned(ip)) return false;
  return !ranges.some(r => inRange(ip, r));
}
