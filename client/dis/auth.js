// Quorvane client — login and registration.
