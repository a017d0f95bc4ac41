inspect {golden}/literals.vx
