var external = window.external;
