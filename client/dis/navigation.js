// Quorvane client — view switching, settings, saved accounts, changelog.
