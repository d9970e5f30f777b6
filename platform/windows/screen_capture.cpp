// screen_capture (windows): filled by its owner
