// The Troubleshoot tab and the connection check: this computer's findings and
// interfaces, a check of one address (also drawn in the device dialog), and
// the guides. Owns view.lastComputer and view.checkRuns.

// The guides' items are this page's own markup.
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
const GUIDE_FOR = { NDI: 'ndi', Dante: 'dante', Camera: 'camera' };

function findingHTML(f) {
  f = obj(f);
  const level = str(f.level);
  const cls = level === 'ok' || level === 'warn' || level === 'bad' ? level : 'other';
  const word = level === 'ok' ? 'OK' : level === 'warn' ? 'Check' : 'Problem';
  const fix = str(f.fix) ? html`<div class="fix">${f.fix}</div>` : '';
  return html`<div class="finding ${cls}"><span class="lvl">${word}</span><b>${f.text}</b>${fix}</div>`;
}
// The link of an interface, in the words of what is known of it: "Wi-Fi",
// its speed, "half duplex". A wired link and full duplex go without saying.
function linkWords(i) {
  const speed = i.speed, words = [];
  if (i.medium === 'wifi') words.push('Wi-Fi');
  if (Number.isInteger(speed) && speed > 0) words.push(speed < 1000 ? speed + ' Mb/s' : speed / 1000 + ' Gb/s');
  if (i.duplex === 'half') words.push('half duplex');
  return words.join(' \u00b7 ');
}
function ifaceHTML(i) {
  const vpn = i.vpn === true ? html`<span class="tag">VPN?</span>` : '';
  const ll = i.linkLocal === true ? html`<span class="tag ll">Self-assigned</span>` : '';
  const link = linkWords(i);
  return html`<div class="iface"><span class="mono iname">${i.name}</span><span class="mono"><span class="tok">${i.ip}</span> <span class="muted tok">(${i.subnet})</span></span>${
    link ? html`<span class="muted tok">${link}</span>` : ''}${vpn}${ll}</div>`;
}
function renderComputer() {
  const c = obj(view.state.computer);
  const j = JSON.stringify(c);
  if (j === view.lastComputer) return;
  view.lastComputer = j;
  const ifaces = list(c.interfaces).map(obj).map(ifaceHTML);
  setHTML($('computer'), [list(c.findings).map(findingHTML), ifaces.length ? html`<div class="ifaces">${ifaces}</div>` : '']);
  const worth = list(c.findings).filter(f => ['warn', 'bad'].indexOf(str(obj(f).level)) >= 0).length;
  const badge = $('c-fix');
  badge.textContent = worth ? String(worth) : '';
  badge.title = worth ? plural(worth, 'finding') + ' about this computer' : '';
  renderEmpty();
}
function portHTML(p) {
  p = obj(p);
  const st = str(p.state);
  const word = st === 'open' ? 'Open' : st === 'closed' ? 'Closed (device answered)' : 'No answer';
  const ms = st !== 'no answer' ? html` \u00b7 ${p.ms} ms` : '';
  return html`<div class="port"><span class="mono pnum">${p.port}</span><span class="plabel">${p.label}</span><span class="${st === 'open' ? '' : 'muted'}">${word}${ms}</span></div>`;
}
async function runCheck(ip, area, device) {
  // Only the latest check in an area may draw there; a slower earlier one is dropped.
  const run = String(++view.checkRuns);
  area.dataset.run = run;
  setHTML(area, html`<div class="muted">Checking ${ip}\u2026</div>`);
  let r;
  try {
    r = obj(await post('/api/check?ip=' + encodeURIComponent(ip)));
    if (!Array.isArray(r.findings) || !Array.isArray(r.ports)) throw new Error('The check answer could not be read.');
  } catch (e) {
    if (area.dataset.run === run) setHTML(area, html`<div class="muted">${e.message}</div>`);
    return;
  }
  if (area.dataset.run !== run) return;
  const parts = [r.findings.map(findingHTML), html`<div class="ports">${r.ports.map(portHTML)}</div>`];
  if (device) {
    const ids = [];
    for (const k of kindsOf(device)) { const g = GUIDE_FOR[k]; if (g && ids.indexOf(g) < 0) ids.push(g); }
    if (ids.length) {
      const links = ids.map(id => html`<a href="#" data-guide="${id}">${GUIDES.find(g => g.id === id).title}</a>`);
      parts.push(html`<div>More for this kind of device: ${joinHTML(links, ', ')}.</div>`);
    }
    if (manualsFor(device).length) parts.push(html`<div class="muted">The attached manual above usually has the default address and reset steps.</div>`);
  }
  setHTML(area, parts);
}
function renderGuides() {
  setHTML($('guides'), GUIDES.map((g, i) =>
    html`<details class="guide" id="g-${g.id}"${i === 0 ? html` open` : ''}><summary>${g.title}</summary><ol>${g.items.map(t => html`<li>${raw(t)}</li>`)}</ol></details>`));
}
function showGuide(id) {
  const dlg = $('dlg');
  if (dlg.open) dlg.close();
  selectTab('fix');
  const sec = $('g-' + id);
  if (!sec) return;
  sec.open = true;
  sec.scrollIntoView({ block: 'start' });
}
