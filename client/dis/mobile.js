// Quorvane client — narrow-screen layout.
