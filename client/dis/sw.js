// Quorvane service worker: shows push notices while no client window has the
// focus and brings the client forward on click. It handles no requests and
// caches nothing.

const DEFAULT_PUSH = {
    title: 'Quorvane',
    body: 'Nouveau message',
    icon: '/logo-192.png',
    badge: '/logo-192.png'
};

self.addEventListener('install', function () {
    self.skipWaiting();
});

self.addEventListener('activate', function (event) {
    event.waitUntil(self.clients.claim());
});

self.addEventListener('push', function (event) {
    let payload = Object.assign({}, DEFAULT_PUSH);
    if (event.data) {
        try {
            const data = event.data.json();
            if (data && typeof data === 'object') payload = Object.assign(payload, data);
        } catch (e) {
            /* unreadable data: the defaults are shown */
        }
    }
    event.waitUntil(self.clients.matchAll({ type: 'window', includeUncontrolled: true }).then(function (windows) {
        if (windows.some(function (w) { return w.focused; })) return undefined;
        return self.registration.showNotification(String(payload.title), {
            body: String(payload.body),
            icon: payload.icon || DEFAULT_PUSH.icon,
            badge: payload.badge || DEFAULT_PUSH.badge,
            vibrate: [100, 50, 100],
            tag: 'quorvane-' + Date.now()
        });
    }));
});

self.addEventListener('notificationclick', function (event) {
    event.notification.close();
    event.waitUntil(self.clients.matchAll({ type: 'window', includeUncontrolled: true }).then(function (windows) {
        for (const w of windows) {
            if ('focus' in w) return w.focus();
        }
        return self.clients.openWindow('/');
    }));
});
