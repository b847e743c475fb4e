// The demo archive's behaviour: who is signed in, the photo viewer, and the settings and review pages, which
// read the demo server's service answers the way a real portal reads its home server's.
"use strict";

async function getJson(path, options) {
  const response = await fetch(path, Object.assign({ cache: "no-store" }, options));
  const body = await response.json();
  return { status: response.status, body };
}

function text(selector, value) {
  for (const element of document.querySelectorAll(selector)) element.textContent = value;
}

async function showSignedIn() {
  try {
    const { body } = await getJson("/auth/api/user/info");
    if (body && body.data) text("[data-signed-in]", "Signed in as " + body.data.display_name);
  } catch {
    text("[data-signed-in]", "");
  }
}

function setUpPhotoViewer() {
  const viewer = document.querySelector("dialog.viewer");
  if (!viewer) return;
  const image = viewer.querySelector("img");
  const caption = viewer.querySelector("[data-caption]");
  for (const button of document.querySelectorAll("[data-full]")) {
    button.addEventListener("click", () => {
      image.src = button.dataset.full;
      image.alt = button.querySelector("img").alt;
      caption.textContent = button.dataset.title || image.alt;
      viewer.showModal();
    });
  }
  viewer.querySelector("[data-close]").addEventListener("click", () => viewer.close());
  viewer.addEventListener("click", (event) => {
    if (event.target === viewer) viewer.close();
  });
}

function field(name) {
  return document.querySelector(`[name="${name}"]`);
}

async function loadSettings() {
  const notice = document.querySelector("[data-settings-notice]");
  try {
    const [network, state] = await Promise.all([getJson("/settings-api/network"), getJson("/settings-api/state")]);
    const values = network.body.values || {};
    field("DOMAIN").value = values.DOMAIN || "";
    field("SITE_URL").value = values.SITE_URL || "";
    field("SITE_URL").placeholder = "Not set: the demo runs on this computer";
    field("EMAIL").value = values.EMAIL || "";
    field("WG_PORT").value = values.WG_PORT || "";
    text("[data-vpn]", values.WG_ENABLED === "1" ? "On" : "Off");
    text("[data-dns-count]", String((network.body.dns_env_vars || []).length));

    const settings = state.body;
    text("[data-site-name]", settings.site_name);
    text("[data-time-zone]", settings.time_zone);
    text("[data-language]", settings.language);
    text("[data-last-import]", settings.last_import);
    const list = document.querySelector("[data-modules]");
    list.replaceChildren();
    for (const module of settings.modules || []) {
      const row = document.createElement("div");
      row.className = "switch-row";
      const name = document.createElement("span");
      name.textContent = module.name;
      const pill = document.createElement("span");
      pill.className = module.enabled ? "pill" : "pill off";
      pill.textContent = module.enabled ? "On" : "Off";
      row.append(name, pill);
      list.append(row);
    }
  } catch {
    notice.textContent = "The demo settings could not be loaded.";
  }
}

async function saveSettings(event) {
  event.preventDefault();
  const notice = document.querySelector("[data-settings-notice]");
  const form = event.target;
  const values = Object.fromEntries(new FormData(form).entries());
  try {
    const { status, body } = await getJson("/settings-api/network", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ values }),
    });
    notice.textContent = status === 200 ? "Saved." : `Not saved: ${body.error || body.message}`;
  } catch {
    notice.textContent = "Not saved: the demo server did not answer.";
  }
}

async function loadReview() {
  const [review, drift, coach] = await Promise.all([
    getJson("/settings-api/review_queue"),
    getJson("/settings-api/drift_queue"),
    getJson("/settings-api/coach_list"),
  ]);
  text("[data-review-count]", String(review.body.items.length));
  text("[data-drift-count]", String(drift.body.groups.length));
  text("[data-coach-count]", String(coach.body.pending.length + coach.body.approved.length));
  const notice = document.querySelector("[data-review-notice]");
  for (const button of document.querySelectorAll("[data-queue-action]")) {
    button.addEventListener("click", async () => {
      const { body } = await getJson(`/settings-api/queue/${button.dataset.queueAction}`);
      notice.textContent = body.status === "error" ? `Nothing changed: ${body.message}` : "Done.";
    });
  }
}

document.addEventListener("DOMContentLoaded", () => {
  showSignedIn();
  setUpPhotoViewer();
  const page = document.body.dataset.page;
  if (page === "settings") {
    loadSettings();
    document.querySelector("form[data-settings]").addEventListener("submit", saveSettings);
  }
  if (page === "review") {
    loadReview().catch(() => {
      text("[data-review-notice]", "The review queue could not be loaded.");
    });
  }
});
