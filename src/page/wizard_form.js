/* ===== Setup wizard's form: what it asks the home server and this computer for =====
   Everything typed lives in the form's inputs, so it survives leaving and reopening the wizard for the life
   of the page; these functions only read it. */

const PASSWORD_CHARACTERS = /^[A-Za-z0-9.\/:@%+=,~-]*$/;

// The page's own password rules, checked only for a password the user typed: a blank one is chosen by the
// home server and reported once setup ends. Answers the problem, or null.
function passwordProblem(localOnly) {
  if (localOnly || !$('admin-login-enable').checked) return null;
  const password = $('admin-password').value;
  if (!password) return null;
  if ($('admin-password2').value !== password) {
    return { message: "The two passwords don't match.", field: $('admin-password2') };
  }
  if ([...password].length < 10) {
    return { message: 'The admin password must be at least 10 characters.', field: $('admin-password') };
  }
  if (!PASSWORD_CHARACTERS.test(password)) {
    return { message: 'The password can only use letters, numbers and ./:@%+=,~- here.', field: $('admin-password') };
  }
  // The hint lists "=", but the home server's settings are KEY=value lines: the back end refuses it, and
  // would only say so after the whole setup, so it is refused here with the back end's own words.
  if (password.includes('=')) {
    return { message: 'Admin password contains an unsupported character.', field: $('admin-password') };
  }
  return null;
}

// The local flow never showed the server-bound steps, so their inputs are sent as empty defaults whatever
// they hold.
function setupRequest(localOnly) {
  const value = (id) => $(id).value;
  const checked = (id) => $(id).checked;
  const recommendedApps = [];
  if (checked('app-whatsapp')) recommendedApps.push('whatsapp');
  if (checked('app-takeout')) recommendedApps.push('takeout');
  if (localOnly) {
    return {
      instancePath: value('instance-path'),
      serverHost: '',
      serverUser: '',
      siteUrl: '',
      archiveRoot: value('archive-root'),
      recommendedApps,
      localOnly: true,
      adminUser: '',
      adminEmail: '',
      adminPassword: '',
      domain: '',
      acmeMode: 'dns',
      dnsProvider: '',
      dnsEnv: '',
      wgEnabled: false,
      wgPort: '51820',
      wgEndpoint: '',
    };
  }
  const login = checked('admin-login-enable');
  const dns = value('net-acme-mode') === 'dns';
  const wireGuard = checked('net-wg-enable');
  return {
    instancePath: value('instance-path'),
    serverHost: value('server-host'),
    serverUser: value('server-user'),
    siteUrl: value('site-url'),
    archiveRoot: value('archive-root'),
    recommendedApps,
    localOnly: false,
    adminUser: login ? value('admin-user') : '',
    adminEmail: login ? value('admin-email') : '',
    adminPassword: login ? value('admin-password') : '',
    domain: value('net-domain').trim(),
    acmeMode: value('net-acme-mode'),
    dnsProvider: dns ? value('net-dns-provider').trim() : '',
    dnsEnv: dns ? value('net-dns-env') : '',
    wgEnabled: wireGuard,
    // The port is sent even with WireGuard off: the server keeps it for when the tunnel is turned on.
    wgPort: value('net-wg-port').trim() || '51820',
    wgEndpoint: wireGuard ? value('net-wg-endpoint').trim() : '',
  };
}
