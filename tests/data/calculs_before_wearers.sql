-- calculs.sqlite as a version from before wearers, comments and topography
-- pivots wrote it: no wearers table, a history without wearer_id,
-- user_comment and the pivot columns, an account without import_path and
-- images without image_type.
CREATE TABLE historique (id INTEGER PRIMARY KEY AUTOINCREMENT, nom TEXT, dvo TEXT, date TEXT, type_od TEXT, sphere_od TEXT, p_od TEXT, m_od TEXT, t_od TEXT, diametre_od TEXT, zo_od TEXT, type_os TEXT, sphere_os TEXT, p_os TEXT, m_os TEXT, t_os TEXT, diametre_os TEXT, zo_os TEXT, statut TEXT DEFAULT 'saved', sphere_input_od TEXT, cylinder_input_od TEXT, axis_input_od TEXT, diam_corneen_od TEXT, kflat_od TEXT, ksteep_od TEXT, axis_flat_od TEXT, exc_flat_od TEXT, exc_steep_od TEXT, sphere_input_os TEXT, cylinder_input_os TEXT, axis_input_os TEXT, diam_corneen_os TEXT, kflat_os TEXT, ksteep_os TEXT, axis_flat_os TEXT, exc_flat_os TEXT, exc_steep_os TEXT);
CREATE TABLE user_account (id INTEGER PRIMARY KEY AUTOINCREMENT, account_number TEXT);
CREATE TABLE images (entry_id INTEGER, path TEXT, FOREIGN KEY(entry_id) REFERENCES historique(id) ON DELETE CASCADE);
INSERT INTO historique (nom, dvo, date, type_od, sphere_od, p_od, m_od, t_od, diametre_od, zo_od, type_os, sphere_os, p_os, m_os, t_os, diametre_os, zo_os, statut, kflat_os, ksteep_os) VALUES ('', '', '2021-03-04 10:00:00', 'VYR Night', '-2.00', '0.50', '1.25', '', '10.60', '6mm', 'VYR Night T', '-1.75', '0.75', '1.00', '1.50', '10.80', '5mm', 'sent', '42.50', '43.75');
INSERT INTO historique (nom, date) VALUES ('Martin', '2020-11-30 16:45:00');
INSERT INTO user_account (account_number) VALUES ('ACC-7');
INSERT INTO images (entry_id, path) VALUES (1, '/photos/old.png');
