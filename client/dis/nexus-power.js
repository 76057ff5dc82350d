// Quorvane client — context menus, drag-and-drop reordering, quick switcher.
