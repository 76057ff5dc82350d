// Quorvane client — stories.
