'use strict';
const KINDS = ['NDI', 'Dante', 'Camera', 'AV', 'Media', 'Printer', 'Computer', 'Network', 'Other'];
const NOT_RUNNING = 'The scanner app is not running. Open it again from your Applications or Start menu.';
const GUIDES = [
  { id: 'none', title: 'Nothing found, or devices are missing', items: [
    'This computer must be on the <b>same network</b> as the devices: the same switch or the same Wi-Fi, not a guest network. Guest Wi-Fi and client isolation hide all devices from each other.',
    'On macOS the first scan asks for permission to find devices on the local network. If it was refused, it is switched on under <b>System Settings, Privacy &amp; Security, Local Network</b>; then scan again.',
    'On Windows, allow the scanner on <b>Private</b> networks when the firewall asks. A network set to Public makes Windows block discovery; it is changed under Settings, Network &amp; internet, the connection, Network profile type, Private.',
    'Disconnect any <b>VPN</b>; most swallow the multicast traffic that discovery uses.',
    'Try <b>Deep scan</b>. It finds devices that never announce themselves, such as many switches, older cameras and some Dante boxes.',
    'Managed office networks often <b>block multicast</b> between ports; ask whoever runs the network, or plug into the same switch as the devices.'] },
  { id: 'ndi', title: 'NDI sources not showing or not playing', items: [
    'Sender and receiver must be on the <b>same subnet</b>. NDI finds sources through Bonjour, which does not cross routers. For other subnets use <b>NDI Discovery Server</b>, or add the sender under Remote Sources in NDI Access Manager.',
    'Allow each NDI application through the <b>firewall</b> on both computers. NDI uses TCP and UDP 5353, 5959 to 5969, 6960 to 6970, and 7960 upward.',
    'A source that is listed but shows no picture is nearly always one of two things. Either the <b>firewall</b> on the sending or receiving computer blocks it, or <b>multicast</b> is switched on in NDI Access Manager on a network whose switches cannot carry it.',
    'Sources are named as the machine followed by the source in parentheses. A wrong-looking name means checking the sender\u2019s <b>computer name</b>.',
    'Full-bandwidth NDI needs <b>wired gigabit Ethernet</b>; over Wi-Fi use NDI HX or expect dropped frames.'] },
  { id: 'dante', title: 'Dante devices not showing in Dante Controller', items: [
    'Dante Controller and the devices must be on the <b>same subnet</b>. If a device shows a 169.254 address, every device and this computer must be on 169.254 too, or all on DHCP. A mix cannot see each other.',
    'Turn off <b>Energy Efficient Ethernet</b> (EEE, "green Ethernet") on the switch; it causes clock drops and vanishing devices.',
    'On managed switches give priority to <b>DSCP 56</b> (clock) and <b>46</b> (audio). With IGMP snooping on, the network needs an <b>IGMP querier</b>; on a small network, switching snooping off is often simpler.',
    'Keep <b>primary and secondary</b> ports on separate networks. Both on one switch breaks redundancy and can make a loop.',
    'Allow Dante Controller and Dante Virtual Soundcard through the <b>firewall</b>. Devices at different <b>sample rates</b> are listed but do not route to each other.',
    'Choose the right <b>network interface</b> in Dante Controller (Device View, the network icon) when this computer has both Wi-Fi and Ethernet on.'] },
  { id: 'camera', title: 'IP cameras and ONVIF', items: [
    'Many cameras ship with <b>ONVIF switched off</b>. Switch it on in the camera\u2019s web page and create an <b>ONVIF user</b>; the normal administrator login is often refused over ONVIF.',
    'The camera\u2019s <b>clock</b> must be within a few seconds of the computer\u2019s, or ONVIF sign-in fails with an authentication error. Turn on <b>NTP</b> in the camera.',
    'ONVIF discovery uses multicast on <b>UDP port 3702</b>, which some switches and Wi-Fi drop. <b>Deep scan</b> finds cameras by their RTSP port (554) instead.',
    'A new camera stays at its <b>factory address</b> until changed. Examples are 192.168.1.64 for many Hikvision models, 192.168.1.108 for Dahua and 192.168.0.90 for Axis. If that range is not the user\u2019s, give this computer a <b>second address</b> in it for a while, or use the maker\u2019s setup tool.',
    'The <b>stream address</b> (RTSP URL) differs by maker and model. <b>Attach the manual</b> to the camera here so that the next person has it.'] },
  { id: 'general', title: 'A device stopped responding', items: [
    'Check its <b>link light</b>, and try another cable and switch port. A port that negotiates 10 or 100 Mbit instead of 1000 usually means a <b>damaged cable</b>.',
    '<b>Scan again</b>. A device that now shows a different address got a new one from DHCP; a <b>DHCP reservation</b> in the router keeps its address fixed.',
    'If the check reports a <b>different MAC address</b> at the same IP address, two devices share that address; change one of them.',
    '<b>Power-cycle</b> the device, then the switch. Write what fixed it in the device\u2019s <b>Notes</b>.',
    'The device\u2019s <b>manual</b> has its reset procedure and default address; it can be attached from the device\u2019s page.'] },
];
const ROW_BLOCK = 100;
const GUIDE_FOR = { NDI: 'ndi', Dante: 'dante', Camera: 'camera' };

let token = '';
let state = { devices: [], scan: {}, computer: {} };
let lib = { manuals: [], notes: {} };
let folder = '';
let filter = 'All';
let sortKey = 'ip';
let sortDir = 1;
let openIP = null;
let lastJSON = '';
let lastText = null;
let lastComputer = null;
let closed = false;

const $ = id => document.getElementById(id);
const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(v) { return str(v).replace(/[&<>"']/g, c => ESC[c]); }
// Values from the process may be missing, null or of an odd type.
function str(v) { return typeof v === 'string' ? v : (typeof v === 'number' || typeof v === 'boolean') ? String(v) : ''; }
function list(v) { return Array.isArray(v) ? v : []; }
function obj(v) { return v && typeof v === 'object' && !Array.isArray(v) ? v : {}; }
function devs() { return list(state.devices); }
function noScheme(u) { return str(u).replace(/^https?:\/\//, ''); }

// ---- token and requests ----
(function takeToken() {
  const hadFragment = location.href.indexOf('#') >= 0;
  token = location.hash.replace(/^#/, '');
  if (token) { try { sessionStorage.setItem('scan-token', token); } catch (e) {} }
  else { try { token = sessionStorage.getItem('scan-token') || ''; } catch (e) { token = ''; } }
  if (hadFragment) { try { history.replaceState(null, '', '/'); } catch (e) {} }
})();

async function request(path, opts) {
  opts = opts || {};
  const headers = Object.assign({}, opts.headers || {}, { 'X-Token': token });
  const res = await fetch(path, Object.assign({}, opts, { headers }));
  if (!res.ok) {
    let text = '';
    try { text = (await res.text()).trim(); } catch (e) {}
    throw new Error(text || 'Error ' + res.status);
  }
  return res;
}
async function api(path, opts) { return (await request(path, opts)).json(); }
function post(path, body) { return api(path, body === undefined ? { method: 'POST' } : { method: 'POST', body }); }

function toast(message) {
  const box = document.createElement('div');
  box.className = 'toast';
  box.setAttribute('role', 'status');
  box.textContent = message;
  // An open modal dialog covers everything outside it, so its toasts go inside it.
  const dlg = $('dlg');
  const host = dlg && dlg.open ? $('dtoasts') : $('toasts');
  if (!host) return;
  host.appendChild(box);
  setTimeout(() => box.remove(), 3200);
}

// ---- derived values ----
function kindsOf(d) { const k = list(d.kinds).map(str); return k.length ? k : ['Other']; }
function ipNum(ip) {
  const p = str(ip).split('.');
  let n = 0;
  for (let i = 0; i < 4; i++) n = n * 256 + ((+p[i]) || 0);
  return n;
}
function isSelf(d) { return list(obj(state.computer).interfaces).some(i => i && str(i.ip) === str(d.ip) && str(d.ip) !== ''); }
function keyOf(d) { return str(d.mac) || str(d.ip); }
function same(a, b) { return str(a).trim().toLowerCase() === str(b).trim().toLowerCase(); }
function manualsFor(d) {
  const key = keyOf(d), ip = str(d.ip);
  return lib.manuals.filter(m => m.scope === 'device'
    ? (str(m.device) === key || str(m.device) === ip)
    : (str(m.model) !== '' && same(m.model, d.model) && (!str(m.maker) || !str(d.maker) || same(m.maker, d.maker))));
}
function noteOf(d) {
  const n = obj(lib.notes);
  for (const k of [keyOf(d), str(d.ip)]) {
    if (Object.prototype.hasOwnProperty.call(n, k) && str(n[k]) !== '') return str(n[k]);
  }
  return '';
}
function findDev(ip) { return devs().find(d => d && str(d.ip) === ip) || { ip: ip }; }
function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

