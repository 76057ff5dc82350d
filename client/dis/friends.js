// Quorvane client — friends, search, conversations, groups, requests, notifications.
