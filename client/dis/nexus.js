// Quorvane client — nexuses, channels, categories, settings, roles, members.
